#include "platform/linux/desktop/xgrabkey_shortcut.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cctype>

// Xlib names a macro Status; ours is the result type.
#undef Status

#include "platform/linux/desktop/main_thread_call.hpp"

namespace penvasto::platform::linux_desktop {

struct XGrabKeyShortcut::Grab {
    Shortcut shortcut;
    unsigned keycode;
    unsigned modifiers;
    bool pressed = false;
};

namespace {

Display* x_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return GDK_DISPLAY_XDISPLAY(display);
}

KeySym keysym_of(const std::string& key) {
    if (key.size() == 1) {
        // X names letter keys by their lower-case sym.
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
        return XStringToKeysym(std::string(1, c).c_str());
    }
    if (key == "Space") return XK_space;
    return XStringToKeysym(key.c_str());
}

unsigned num_lock_mask(Display* display) {
    const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    unsigned mask = 0;
    for (int mod = 0; mod < 8 && num_lock != 0; ++mod)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[mod * map->max_keypermod + k] == num_lock) mask = 1u << mod;
    XFreeModifiermap(map);
    return mask;
}

std::vector<unsigned> lock_variants(Display* display) {
    const unsigned num = num_lock_mask(display);
    if (num == 0) return {0, LockMask};
    return {0, LockMask, num, LockMask | num};
}

// Ignored when matching: the lock keys, the mouse buttons and the keyboard group.
unsigned relevant(unsigned state) { return state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask); }

GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    const auto* event = static_cast<XEvent*>(xevent);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const bool ours = static_cast<XGrabKeyShortcut*>(self)->on_key(event->type, event->xkey.keycode, event->xkey.state);
    return ours ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

}  // namespace

XGrabKeyShortcut::XGrabKeyShortcut(WindowShell& shell) : shell_(shell) {}

XGrabKeyShortcut::~XGrabKeyShortcut() {
    call_on_main(shell_, [this] {
        Display* display = x_display();
        if (display == nullptr) return 0;
        const Window root = DefaultRootWindow(display);
        for (const auto& grab : grabs_)
            for (unsigned lock : lock_variants(display)) XUngrabKey(display, static_cast<int>(grab.keycode), grab.modifiers | lock, root);
        XFlush(display);
        if (filtering_) gdk_window_remove_filter(gdk_get_default_root_window(), filter, this);
        if (release_watch_ != 0) g_source_remove(release_watch_);
        return 0;
    });
}

void XGrabKeyShortcut::set_handler(std::function<void(const Shortcut&, ShortcutState)> handler) { handler_ = std::move(handler); }

Status XGrabKeyShortcut::register_shortcut(const Shortcut& shortcut) {
    return call_on_main(shell_, [&]() -> Status {
        Display* display = x_display();
        if (display == nullptr) return Unexpected(std::string("global shortcuts need an X display"));
        const KeySym sym = keysym_of(shortcut.key);
        const KeyCode keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
        if (keycode == 0) return Unexpected("the key \"" + shortcut.key + "\" is not on this keyboard");
        unsigned modifiers = 0;
        if (shortcut.control) modifiers |= ControlMask;
        if (shortcut.shift) modifiers |= ShiftMask;
        if (shortcut.alt) modifiers |= Mod1Mask;
        if (shortcut.super) modifiers |= Mod4Mask;
        for (const auto& grab : grabs_)
            if (grab.keycode == keycode && grab.modifiers == modifiers) return {};

        // Holding the keys then repeats presses only, so a hold is one press and one release.
        XkbSetDetectableAutoRepeat(display, True, nullptr);
        const Window root = DefaultRootWindow(display);
        const auto variants = lock_variants(display);
        // A grab held by another client fails later, as BadAccess; the trap syncs and collects it.
        GdkDisplay* gdk_display = gdk_display_get_default();
        gdk_x11_display_error_trap_push(gdk_display);
        // While the grab is active every key event is reported on the root window, ours included:
        // with the events going to the focused window instead, the release would go to the panel
        // once it has the focus, and the next press would look like a repeat.
        for (unsigned lock : variants) XGrabKey(display, keycode, modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
        const int error = gdk_x11_display_error_trap_pop(gdk_display);
        if (error != 0) {
            // Lets go of the variants that did succeed; another client's grabs are not touched by this.
            gdk_x11_display_error_trap_push(gdk_display);
            for (unsigned lock : variants) XUngrabKey(display, keycode, modifiers | lock, root);
            gdk_x11_display_error_trap_pop_ignored(gdk_display);
            if (error == BadAccess) return Unexpected(std::string("another program already uses this key combination"));
            return Unexpected("the X server refused the key grab (error " + std::to_string(error) + ")");
        }
        if (!filtering_) {
            gdk_window_add_filter(gdk_get_default_root_window(), filter, this);
            filtering_ = true;
        }
        grabs_.push_back(Grab{shortcut, keycode, modifiers});
        return {};
    });
}

bool XGrabKeyShortcut::on_key(int type, unsigned keycode, unsigned state) {
    for (auto& grab : grabs_) {
        if (grab.keycode != keycode || relevant(state) != grab.modifiers) continue;
        const bool press = type == KeyPress;
        // Only changes are reported: a held key's repeated presses are not new presses.
        if (press == grab.pressed) return true;
        grab.pressed = press;
        if (press) watch_release();
        if (handler_) handler_(grab.shortcut, press ? ShortcutState::pressed : ShortcutState::released);
        return true;
    }
    // A release comes with the state before it: the key's own modifier may still
    // be listed, or one of them may have been let go first.
    if (type == KeyRelease)
        for (auto& grab : grabs_)
            if (grab.keycode == keycode && grab.pressed) {
                grab.pressed = false;
                if (handler_) handler_(grab.shortcut, ShortcutState::released);
                return true;
            }
    return false;
}

// A release that never reaches us (another client's grab taking the keyboard while the keys
// are held) must not turn the next press into a repeat: while a chord counts as held, the
// keyboard's real state is asked every 50 ms and a key found up counts as released.
void XGrabKeyShortcut::watch_release() {
    if (release_watch_ != 0) return;
    release_watch_ = g_timeout_add(50, [](gpointer self) -> gboolean {
        return static_cast<XGrabKeyShortcut*>(self)->check_released() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }, this);
}

bool XGrabKeyShortcut::check_released() {
    Display* display = x_display();
    bool held = false;
    char keys[32] = {};
    if (display != nullptr) XQueryKeymap(display, keys);
    for (auto& grab : grabs_) {
        if (!grab.pressed) continue;
        const bool down = display != nullptr && (keys[grab.keycode / 8] & (1 << (grab.keycode % 8))) != 0;
        if (down) {
            held = true;
            continue;
        }
        grab.pressed = false;
        if (handler_) handler_(grab.shortcut, ShortcutState::released);
    }
    if (!held) release_watch_ = 0;
    return held;
}

}  // namespace penvasto::platform::linux_desktop
