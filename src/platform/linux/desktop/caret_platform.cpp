/*
 * Builds the Linux caret platform in order: the active-window watch first, since the desktop
 * windows and the focus cache both read it, then the EWMH windows and the XTest key chords, each
 * failure returning its error at once. The focus cache starts last, with a callback that gives the
 * active window's content box, and its connected() future becomes the platform's accessibility
 * problem.
 */
#include "platform/linux/desktop/caret_platform.hpp"

namespace penvasto::platform::linux_desktop {

Expected<LinuxCaretPlatform, std::string> open_caret_platform(OwnWindowLookup own_windows,
                                                              std::function<void(const std::string&)> on_accessibility_problem) {
    auto wake = std::make_shared<FocusWake>();
    auto watch = X11ActiveWindowWatch::start(wake);
    if (!watch) return Unexpected(watch.error());
    // Shared so that the windows, the cache's callback and the accessibility all hold the same
    // watch.
    std::shared_ptr<X11ActiveWindowWatch> shared_watch = std::move(*watch);
    auto windows = EwmhDesktopWindows::open(shared_watch, std::move(own_windows));
    if (!windows) return Unexpected(windows.error());
    auto keys = XTestKeyChords::open();
    if (!keys) return Unexpected(keys.error());

    LinuxCaretPlatform platform;
    platform.windows = std::move(*windows);
    platform.keys = std::move(*keys);
    EwmhDesktopWindows* desktop = platform.windows.get();
    std::shared_ptr<AtspiFocusCache> shared_cache = AtspiFocusCache::start([desktop, shared_watch]() -> std::optional<ScreenBox> {
        const ActiveWindow active = shared_watch->current();
        if (active.window == 0) return std::nullopt;
        return desktop->content_box(active.window);
    }, wake, std::move(on_accessibility_problem));
    platform.accessibility_problem = shared_cache->connected();
    platform.accessibility = std::make_unique<AtspiTextAccessibility>(std::move(shared_cache), shared_watch, std::move(wake));
    return platform;
}

}  // namespace penvasto::platform::linux_desktop
