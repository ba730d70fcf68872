// The portable core's file, random and text routines on their Win32 floor
// (run under Wine).
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "caret/target_app.hpp"
#include "caret/unicode_text.hpp"
#include "check.hpp"
#include "platform/windows/dpapi_data_protection.hpp"
#include "settings/settings.hpp"

using namespace penvasto;
namespace fs = std::filesystem;

namespace {

// A new folder under the system temp path, named with the process id and tick count so that runs
// do not collide. It is removed with all its contents on destruction, and errors are ignored.
struct TempFolder {
    fs::path path;
    TempFolder() {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        path = fs::path(base) / ("penvasto-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()));
        fs::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Counts only direct children, which is used to show that a save left no temporary file beside
    // the target.
    std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(path), {})); }
};

// Returns an empty string when the file cannot be opened, because the stream's buffer then yields
// nothing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates the file and writes it in binary, so no line endings are translated.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

}  // namespace

// Two saves go to the same path. The second must replace the first, store the token only in sealed
// form, and leave settings.json alone in the folder the first save created.
WIN_TEST(settings_save_replaces_existing_file_token_sealed_by_dpapi) {
    TempFolder tmp;
    const fs::path path = tmp.path / "Penvasto" / "settings.json";
    platform::windows::DpapiDataProtection protection;
    Settings s = default_settings();
    s.device_id = "first";
    CHECK(save_settings(path, s, protection).has_value());
    s.device_id = "second";
    s.account_token = "secret-token";
    CHECK(save_settings(path, s, protection).has_value());

    const std::string text = read_file(path);
    // The file equals format_settings of s given the sealed token read back from it, so every part
    // except the token is the formatted settings.
    CHECK_EQ(text, format_settings(s, parse_settings(text)->account_token));
    CHECK(text.find("secret-token") == std::string::npos);
    CHECK(text.find("\"account_token\": \"penvasto-protected:1:") != std::string::npos);
    const Settings loaded = load_settings(path, protection);
    CHECK_EQ(loaded.device_id, std::string("second"));
    // Loading with the same protection unseals the token.
    CHECK(loaded.account_token == std::optional<std::string>("secret-token"));
    CHECK_EQ(std::distance(fs::directory_iterator(path.parent_path()), {}), 1);  // no temporary left
}

// A file that cannot be replaced (another program holds it open without
// sharing) fails the save with the system's reason and keeps the old bytes whole.
WIN_TEST(settings_save_failure_leaves_old_file_whole_and_no_temporary) {
    TempFolder tmp;
    const fs::path path = tmp.path / "settings.json";
    platform::windows::DpapiDataProtection protection;
    Settings s = default_settings();
    s.device_id = "new";

    write_file(path, "old bytes");
    // The file is held open with read sharing only, so the save cannot replace it and fails with
    // system error 5, access denied.
    HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(held != INVALID_HANDLE_VALUE);
    const auto busy = save_settings(path, s, protection);
    CloseHandle(held);
    CHECK(!busy.has_value());
    CHECK(busy.error().find("(os error 5)") != std::string::npos);
    CHECK_EQ(read_file(path), std::string("old bytes"));
    // One entry only: the failed save removed its temporary.
    CHECK_EQ(tmp.entries(), std::size_t{1});

    // The parent of this path is a regular file, so the save must fail without touching that file.
    const auto in_a_file = save_settings(path / "settings.json", s, protection);  // its folder is a file
    CHECK(!in_a_file.has_value());
    CHECK_EQ(read_file(path), std::string("old bytes"));
    CHECK_EQ(tmp.entries(), std::size_t{1});
}

// Fifty ids, each 32 lowercase hex digits, must all be different.
WIN_TEST(device_ids_from_system_randomness_differ) {
    std::set<std::string> ids;
    for (int i = 0; i < 50; ++i) {
        const std::string id = make_device_id();
        CHECK_EQ(id.size(), std::size_t{32});
        CHECK(id.find_first_not_of("0123456789abcdef") == std::string::npos);
        ids.insert(id);
    }
    CHECK_EQ(ids.size(), std::size_t{50});
}

// The same answers as the ICU build gives on Linux.
WIN_TEST(unicode_lower_case_well_formed_and_blank_match_the_linux_build) {
    // Each path gives a lowercased file name and a display name that keeps the original case and
    // drops only the last extension. A leading-dot name stays whole, an invalid byte becomes the
    // replacement character in both names, and a path ending in a separator gives no app.
    const std::pair<std::string, std::optional<TargetApp>> apps[] = {
        {"C:\\Program Files\\Code.exe", TargetApp{"code.exe", "Code"}},
        {"C:/x/\xc3\x84RGER.Tar.GZ", TargetApp{"\xc3\xa4rger.tar.gz", "\xc3\x84RGER.Tar"}},
        {"D:\\opt\\\xc4\xb0" "DE", TargetApp{"i\xcc\x87" "de", "\xc4\xb0" "DE"}},  // İ: i and a combining dot
        {"C:\\u\\.hidden", TargetApp{".hidden", ".hidden"}},
        {"C:\\bad\xff.bin", TargetApp{"bad\xef\xbf\xbd.bin", "bad\xef\xbf\xbd"}},
        {"C:\\Windows\\", std::nullopt},
    };
    for (const auto& [path, expected] : apps) CHECK(target_app_from_path(path) == expected);

    CHECK_EQ(lower_case("\xce\x91\xce\x92\xce\x93 \xd0\x96"), std::string("\xce\xb1\xce\xb2\xce\xb3 \xd0\xb6"));  // ΑΒΓ Ж
    // Ill-formed sequences: one U+FFFD for each longest well-formed start.
    CHECK_EQ(well_formed_utf8("a\xe2\x82" "b\xed\xa0\x80" "c\xf4\x90"),
             std::string("a\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "c\xef\xbf\xbd\xef\xbf\xbd"));
    // A well-formed four-byte sequence passes through unchanged.
    CHECK_EQ(well_formed_utf8("\xf0\x9f\x98\x80"), std::string("\xf0\x9f\x98\x80"));
    // The empty string counts as blank.
    CHECK(is_blank(""));
    CHECK(is_blank(" \t\r\n\xc2\xa0\xe3\x80\x80\xe2\x80\xa8"));  // NBSP, ideographic space, line separator
    CHECK(!is_blank(" \xe2\x80\x8b "));                          // zero-width space is not White_Space
    // A byte that is not valid UTF-8 makes the text not blank.
    CHECK(!is_blank(" \xff "));
}
