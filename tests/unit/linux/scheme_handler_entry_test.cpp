/*
 * Tests scheme_handler_entry, which writes a desktop entry that registers a program for a URL
 * scheme, and is_valid_scheme, which decides which scheme names are allowed. launcher_argv reads
 * the Exec line back with GLib: it unescapes the key file, expands "%%" and "%u", and splits words
 * the shell way. The test then checks that any program path, however odd, comes back as one exact
 * argument, followed by the link.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/scheme_handler_entry.hpp"

namespace penvasto {
namespace {

using platform::linux_desktop::is_valid_scheme;
using platform::linux_desktop::scheme_handler_entry;

// Reads Exec back as the desktop's launcher does: key-file unescaping, "%%"
// to "%", then shell-style word splitting.
std::vector<std::string> launcher_argv(const std::string& entry, const std::string& link) {
    GKeyFile* file = g_key_file_new();
    EXPECT_TRUE(g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    std::string expanded;
    // "%%" becomes "%" and "%u" becomes the shell-quoted link. Any other field code is dropped
    // along with its letter.
    for (const char* p = exec; *p != '\0'; ++p) {
        if (*p != '%') { expanded += *p; continue; }
        ++p;
        if (*p == '%') expanded += '%';
        else if (*p == 'u') { gchar* q = g_shell_quote(link.c_str()); expanded += q; g_free(q); }
    }
    gchar** argv = nullptr;
    EXPECT_TRUE(g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) << expanded;
    std::vector<std::string> out;
    // argv stays null if parsing failed, so the loop checks it before reading.
    for (gchar** a = argv; a != nullptr && *a != nullptr; ++a) out.emplace_back(*a);
    g_strfreev(argv);
    g_free(exec);
    g_key_file_free(file);
    return out;
}

TEST(SchemeHandlerEntry, ExecReadsBackAsTheExactPathWhateverItHolds) {
    // The paths hold spaces, command substitution, quotes, a backslash, percent signs, shell
    // metacharacters and non-ASCII letters. Each must reach the program unchanged.
    const char* paths[] = {
        "/usr/bin/penvasto", "/home/a b/Pen Vasto/penvasto", "/tmp/$(touch x)/`id`/p", "/tmp/q\"uote'/p",
        "/tmp/back\\slash/p", "/tmp/100%u/%%p", "/tmp/;&|<>*?#~/p", "/tmp/ünï/p",
    };
    for (const char* path : paths) {
        auto entry = scheme_handler_entry(path, "penvasto");
        ASSERT_TRUE(entry) << path;
        EXPECT_EQ(launcher_argv(*entry, "penvasto://x y"), (std::vector<std::string>{path, "penvasto://x y"})) << *entry;
        EXPECT_NE(entry->find("MimeType=x-scheme-handler/penvasto;\n"), std::string::npos);
        EXPECT_NE(entry->find("NoDisplay=true\n"), std::string::npos);
    }
}

TEST(SchemeHandlerEntry, UnwritablePathsAndSchemesAreRefused) {
    // A newline or tab in the path makes the entry refused.
    EXPECT_FALSE(scheme_handler_entry("/tmp/new\nline", "penvasto"));
    EXPECT_FALSE(scheme_handler_entry("/tmp/tab\t", "penvasto"));
    // Refused scheme names: empty, uppercase, a leading digit, a space, a slash, a newline and a
    // colon. Accepted: lowercase letters, digits after the first letter, and "+", "-" and ".".
    for (const char* bad : {"", "Penvasto", "1abc", "pen vasto", "pen/vasto", "pen\nvasto", "pen:"}) {
        EXPECT_FALSE(is_valid_scheme(bad)) << bad;
        EXPECT_FALSE(scheme_handler_entry("/usr/bin/p", bad)) << bad;
    }
    for (const char* good : {"penvasto", "a", "web+pen", "x-1.2"}) EXPECT_TRUE(is_valid_scheme(good)) << good;
}

}  // namespace
}  // namespace penvasto
