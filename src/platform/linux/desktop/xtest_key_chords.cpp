#include "platform/linux/desktop/xtest_key_chords.hpp"

#include <xcb/xtest.h>

#include <cstdlib>

namespace penvasto::platform::linux_desktop {

namespace {
constexpr std::uint32_t kControlL = 0xffe3;
// modifier rows of the server's modifier map that the user may still hold: Shift, Mod1 (Alt),
// Mod4 (Super), Mod5 (AltGr). Lock and Mod2 (NumLock) are toggles, Control is ours.
constexpr int kHeldModifierRows[] = {0, 3, 6, 7};

template <class T> struct Freed {
    T* p;
    ~Freed() { std::free(p); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};
}  // namespace

Expected<std::unique_ptr<XTestKeyChords>, std::string> XTestKeyChords::open() {
    auto connection = XcbConnection::open();
    if (!connection) return Unexpected(connection.error());
    Freed<xcb_test_get_version_reply_t> version{xcb_test_get_version_reply(
        connection->get(), xcb_test_get_version(connection->get(), 2, 2), nullptr)};
    if (!version) return Unexpected(std::string("the X server has no XTest extension"));
    return std::unique_ptr<XTestKeyChords>(new XTestKeyChords(std::move(*connection)));
}

std::uint8_t XTestKeyChords::keycode_for(std::uint32_t keysym) {
    // read per call: the user may switch layouts while the program runs
    xcb_connection_t* c = connection_.get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    const std::uint8_t first = setup->min_keycode;
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    Freed<xcb_get_keyboard_mapping_reply_t> map{
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr)};
    if (!map) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.p);
    const int per = map->keysyms_per_keycode;
    const int total = xcb_get_keyboard_mapping_keysyms_length(map.p);
    // a keycode whose unshifted symbol is the one asked for, else any level that has it
    for (int level = 0; level < per; ++level) {
        for (int i = 0; i * per + level < total; ++i) {
            if (syms[i * per + level] == keysym) return static_cast<std::uint8_t>(first + i);
        }
    }
    return 0;
}

std::vector<std::uint8_t> XTestKeyChords::held_modifier_keys() {
    xcb_connection_t* c = connection_.get();
    Freed<xcb_get_modifier_mapping_reply_t> mods{
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr)};
    Freed<xcb_query_keymap_reply_t> keys{xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr)};
    std::vector<std::uint8_t> held;
    if (!mods || !keys) return held;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods.p);
    const int per_row = mods->keycodes_per_modifier;
    for (int row : kHeldModifierRows) {
        for (int i = 0; i < per_row; ++i) {
            const std::uint8_t code = codes[row * per_row + i];
            if (code != 0 && (keys->keys[code / 8] & (1u << (code % 8))) != 0) held.push_back(code);
        }
    }
    return held;
}

Status XTestKeyChords::send_ctrl_chord(ChordKey chord) {
    // keysyms of the lower-case Latin letters are their ASCII codes
    const std::uint32_t letter = chord == ChordKey::A ? 'a' : chord == ChordKey::C ? 'c' : 'v';
    std::lock_guard lock(lock_);
    if (connection_.broken()) return Unexpected(std::string("the X connection is broken"));
    const std::uint8_t control = keycode_for(kControlL);
    const std::uint8_t key = keycode_for(letter);
    if (control == 0 || key == 0) {
        return Unexpected("no key for Ctrl+" + std::string(chord_key_name(chord)) + " in the keyboard map");
    }
    xcb_connection_t* c = connection_.get();
    auto fake = [c](std::uint8_t type, std::uint8_t code) {
        xcb_test_fake_input(c, type, code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    };
    for (std::uint8_t held : held_modifier_keys()) fake(XCB_KEY_RELEASE, held);
    fake(XCB_KEY_PRESS, control);
    fake(XCB_KEY_PRESS, key);
    fake(XCB_KEY_RELEASE, key);
    fake(XCB_KEY_RELEASE, control);
    if (!connection_.sync()) return Unexpected(std::string("the X server did not take the key events"));
    return {};
}

}  // namespace penvasto::platform::linux_desktop
