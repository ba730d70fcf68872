// The notification-area icon and its menu on Win32 (under Wine: return codes
// and the native menu only; there is no tray to click).
#include <windows.h>

#include <atomic>
#include <thread>

#include "check.hpp"
#include "peer.hpp"
#include "platform/windows/notify_icon_tray.hpp"
#include "platform/windows/wide_text.hpp"

using namespace penvasto;
using namespace penvasto::platform::windows;

namespace {

// The id "main" and the tooltip are fixed; the menu is optional.
platform::TrayIconOptions icon_options(platform::Icon picture, platform::MenuHandle menu = nullptr) {
    platform::TrayIconOptions options;
    options.id = "main";
    options.icon = std::move(picture);
    options.tooltip = "Penvasto";
    options.menu = std::move(menu);
    return options;
}

// GetMenuStringW returns how many characters it copied, and the text is cut to that length.
std::string menu_text(HMENU menu, UINT position) {
    wchar_t buffer[128] = {};
    const int n = GetMenuStringW(menu, position, buffer, 128, MF_BYPOSITION);
    return narrow(std::wstring_view(buffer, static_cast<std::size_t>(n)));
}

}  // namespace

WIN_TEST(tray_icon_with_menu_and_item_changes_from_another_thread) {
    NotifyIconTray tray;
    auto open = tray.create_item("open", "Open", true);
    auto hide = tray.create_check_item("hide", "Hide here", false, true);
    auto separator = tray.create_separator();
    auto quit = tray.create_item("quit", "Quit \xc3\xa9", true);
    CHECK(open && hide && separator && quit);
    auto menu = tray.create_menu({*open, *hide, *separator, *quit});
    CHECK(menu.has_value());
    // A 2 x 2 picture needs 2 * 2 * 4 = 16 bytes.
    const platform::Icon picture{2, 2, std::vector<std::uint8_t>(16, 200)};
    CHECK(tray.create_icon(icon_options(picture, *menu)).has_value());
    // A tray keeps only one icon, so a second create is refused.
    CHECK(!tray.create_icon(icon_options(picture, *menu)).has_value());  // one icon

    HMENU native = tray.menu_handle();
    CHECK_EQ(GetMenuItemCount(native), 4);
    CHECK_EQ(menu_text(native, 3), std::string("Quit \xc3\xa9"));
    // The "hide" item must show as both checked and greyed in the native menu.
    CHECK((GetMenuState(native, 1, MF_BYPOSITION) & (MF_CHECKED | MF_GRAYED)) == (MF_CHECKED | MF_GRAYED));
    CHECK((GetMenuState(native, 2, MF_BYPOSITION) & MF_SEPARATOR) != 0);

    // From a worker: each change waits for the main thread, which pumps here.
    std::atomic<bool> done{false};
    // Each change waits for the main thread, so the worker would block without the pump below. The
    // join happens only after done turns true.
    std::thread worker([&] {
        (void)(*open)->set_text("Open the panel");
        (void)(*hide)->set_checked(false);
        (void)(*hide)->set_enabled(true);
        done = true;
    });
    CHECK(pump_until([&] { return done.load(); }, 3000));
    worker.join();
    CHECK_EQ(menu_text(native, 0), std::string("Open the panel"));
    CHECK((GetMenuState(native, 1, MF_BYPOSITION) & (MF_CHECKED | MF_GRAYED)) == 0);
    // set_checked on a plain item returns an error instead of adding a mark.
    CHECK(!(*open)->set_checked(true).has_value());  // a plain item has no check mark
}

WIN_TEST(tray_icon_refuses_an_unusable_picture) {
    NotifyIconTray tray;
    // Three bytes cannot fill a 2 x 2 picture, and an empty Icon has no pixels, so both are
    // refused.
    CHECK(!tray.create_icon(icon_options(platform::Icon{2, 2, {1, 2, 3}})).has_value());
    CHECK(!tray.create_icon(icon_options(platform::Icon{})).has_value());
}
