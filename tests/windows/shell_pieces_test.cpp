// Folders, the link opener and URL schemes on Win32 (run under Wine).
#include <windows.h>

#include "check.hpp"
#include "platform/windows/known_folder_data_folders.hpp"
#include "platform/windows/registry_deep_link.hpp"
#include "platform/windows/shell_link_opener.hpp"
#include "platform/windows/wide_text.hpp"

using namespace penvasto::platform::windows;

namespace {

// Reads a string value under HKEY_CURRENT_USER, where a null name reads the key's default value.
// "<missing>" marks an absent value so it can be told apart from a present empty one.
std::wstring registry_text(const std::wstring& key, const wchar_t* name) {
    wchar_t buffer[1024] = {};
    // RegGetValueW takes the size in bytes, so this is 2048 for 1024 wide characters.
    DWORD size = sizeof(buffer);
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return L"<missing>";
    return buffer;
}

}  // namespace

WIN_TEST(roaming_folder_is_the_users_existing_roaming_folder) {
    const auto folder = KnownFolderDataFolders().roaming_app_data();
    CHECK(folder.has_value());
    CHECK(folder->is_absolute());
    CHECK(std::filesystem::is_directory(*folder));
    // The path must end in the "Roaming" directory itself.
    CHECK_EQ(folder->filename().string(), std::string("Roaming"));
}

WIN_TEST(link_opener_hands_only_web_addresses_to_the_shell) {
    ShellLinkOpener opener;
    // Only refusals are checked, so the test never launches anything. File paths, bare names,
    // other schemes, spaces, quotes, an empty host and empty text are all refused.
    for (const char* refused : {"file:///C:/windows/system32/notepad.exe", "C:\\windows\\notepad.exe", "notepad",
                                "javascript:alert(1)", "https://a b", "https://x\"y", "https://", ""})
        CHECK(!opener.open_url(refused).has_value());
}

WIN_TEST(scheme_registered_under_current_user_classes_opening_this_program) {
    RegistryDeepLink link;
    CHECK(link.register_scheme("penvasto-test").has_value());
    const std::wstring key = L"Software\\Classes\\penvasto-test";
    CHECK(registry_text(key, nullptr) == L"URL:penvasto-test");
    // The "URL Protocol" value must exist with empty text; a missing value would read as
    // "<missing>" and fail.
    CHECK(registry_text(key, L"URL Protocol").empty());
    wchar_t exe[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // The open command quotes this program's full path and the %1 placeholder; n excludes the
    // terminating zero.
    CHECK(registry_text(key + L"\\shell\\open\\command", nullptr) == L"\"" + std::wstring(exe, n) + L"\" \"%1\"");
    // Empty names, names starting with a digit, and names with backslashes or spaces are refused.
    for (const char* bad : {"", "1abc", "a\\b", "a b", "evil\\shell"}) CHECK(!link.register_scheme(bad).has_value());
}

WIN_TEST(deep_link_raises_one_clean_link_of_a_registered_scheme) {
    // The constructor's arguments stand for the command line this copy started with.
    RegistryDeepLink link({"C:\\p.exe", "penvasto-test://start"});
    CHECK(link.register_scheme("penvasto-test").has_value());
    std::vector<std::string> raised;
    link.listen_new_url([&](std::string_view payload) { raised.emplace_back(payload); });
    // Listening at once raises the link from the start-up arguments, given as a JSON-style array
    // holding one string.
    CHECK_EQ(raised.size(), std::size_t{1});  // the link this copy started with
    CHECK_EQ(raised[0], std::string("[\"penvasto-test://start\"]"));

    struct Row {
        std::vector<std::string> args;
        bool raises;
    };
    // The scheme matches regardless of case. Another scheme, a space or other unusable bytes in
    // the address, no link, or two links raise nothing.
    for (const Row& row : {Row{{"p.exe", "PENVASTO-TEST://x?a=1"}, true}, Row{{"p.exe", "other://x"}, false},
                           Row{{"p.exe", "penvasto-test://a b"}, false}, Row{{"p.exe", "penvasto-test://\x7f"}, false},
                           Row{{"p.exe", "penvasto-test://\xc3"}, false}, Row{{"p.exe"}, false},
                           Row{{"p.exe", "penvasto-test://x", "penvasto-test://y"}, false}}) {
        raised.clear();
        link.handle_arguments(row.args);
        CHECK_EQ(raised.size(), std::size_t{row.raises ? 1u : 0u});
    }
}
