// The Win32 platform pieces on the real system calls (run under Wine).
#include <windows.h>

#include <string>

#include "check.hpp"
#include "peer.hpp"
#include "platform/windows/dpapi_data_protection.hpp"
#include "platform/windows/hotkey_shortcut.hpp"
#include "platform/windows/mutex_single_instance.hpp"
#include "platform/windows/win32_clipboard.hpp"
#include "platform/windows/window_icon.hpp"

using namespace penvasto;
using namespace penvasto::platform::windows;

namespace {

// Icon groups of the test executable (tests/windows/test_icons.rc.in).
constexpr int kBlueIcon = 101;
constexpr int kMaskAlphaIcon = 102;
constexpr int kMonochromeIcon = 103;

// Pixels are four bytes each, R, G, B, A, stored from the top row down. For (5, 1) on a 32-wide
// icon the index is (1 * 32 + 5) * 4 = 148.
std::array<std::uint8_t, 4> pixel(const platform::Icon& icon, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (static_cast<std::size_t>(y) * icon.width + x) * 4;
    return {icon.rgba[i], icon.rgba[i + 1], icon.rgba[i + 2], icon.rgba[i + 3]};
}

}  // namespace

WIN_TEST(icon_program_resource_at_requested_sizes_and_fallback_32) {
    struct Row {
        IconSize asked;
        std::uint32_t width, height;
    };
    // A width or height that is not positive falls back to 32 on that axis only: {0, -1} gives 32
    // x 32, while {-5, 48} keeps the height of 48.
    for (const Row& row : {Row{{16, 16}, 16, 16}, Row{{48, 48}, 48, 48}, Row{{0, -1}, 32, 32}, Row{{-5, 48}, 32, 48}}) {
        const auto icon = load_default_window_icon(row.asked);
        CHECK(icon.has_value());
        CHECK_EQ(icon->width, row.width);
        CHECK_EQ(icon->height, row.height);
        // There are four bytes per pixel, so a 48 x 48 icon holds 48 * 48 * 4 = 9216 bytes.
        CHECK_EQ(icon->rgba.size(), std::size_t{row.width} * row.height * 4);
    }
    // The system's large icon size comes from the real metrics, and here it only has to be
    // positive.
    const IconSize metrics = large_icon_size();
    CHECK(metrics.width > 0 && metrics.height > 0);
}

WIN_TEST(icon_colour_alpha_kept_top_row_first_blue_reads_rgb) {
    const auto icon = load_icon_resource(kBlueIcon, {32, 32});
    CHECK(icon.has_value());
    // A red first row above blue rows tells top-row-first order apart from a flipped image. Blue
    // landing in the third byte shows the channels come out red first. The colour alpha of 128 is
    // kept unchanged.
    CHECK((pixel(*icon, 0, 0) == std::array<std::uint8_t, 4>{255, 0, 0, 128}));   // top row red
    CHECK((pixel(*icon, 5, 1) == std::array<std::uint8_t, 4>{0, 0, 255, 128}));   // pure blue below
    CHECK((pixel(*icon, 31, 31) == std::array<std::uint8_t, 4>{0, 0, 255, 128}));
}

WIN_TEST(icon_alpha_from_mask_when_every_colour_alpha_is_zero) {
    // Every colour pixel in this resource has alpha zero, so alpha is taken from the icon's mask:
    // masked pixels read 0 and the rest read 255.
    const auto icon = load_icon_resource(kMaskAlphaIcon, {32, 32});
    CHECK(icon.has_value());
    CHECK_EQ(pixel(*icon, 0, 0)[3], 0);                                               // masked out
    CHECK((pixel(*icon, 31, 0) == std::array<std::uint8_t, 4>{0, 0, 255, 255}));     // opaque blue
}

WIN_TEST(icon_monochrome_or_missing_is_absent) {
    // A monochrome icon and an id with no icon group both give no value.
    CHECK(!load_icon_resource(kMonochromeIcon, {32, 32}).has_value());
    CHECK(!load_icon_resource(999, {32, 32}).has_value());
}

WIN_TEST(dpapi_round_trip_and_tampered_payload_refused) {
    DpapiDataProtection protection;
    // The embedded zero byte checks that the whole length survives, not just a string cut off at
    // the first zero.
    const std::string token = std::string("account-token \xe2\x9c\x93 ") + std::string(1, '\0') + "end";
    const auto sealed = protection.protect(token);
    CHECK(sealed.has_value());
    // The sealed form must not contain the plain text in readable form.
    CHECK(sealed->find("account-token") == std::string::npos);
    const auto opened = protection.unprotect(*sealed);
    CHECK(opened.has_value());
    CHECK_EQ(*opened, token);

    std::string tampered = *sealed;
    // Flipping the lowest bit of the last byte changes exactly one bit of the sealed data, and
    // unprotect must notice it.
    tampered[tampered.size() - 1] = static_cast<char>(tampered.back() ^ 0x01);  // inside the MAC, not the header
    CHECK(!protection.unprotect(tampered).has_value());
    // Empty input is refused instead of opening to an empty string.
    CHECK(!protection.unprotect("").has_value());
}

WIN_TEST(clipboard_unicode_round_trip_and_clear) {
    Win32Clipboard clipboard;
    const std::string text = "caf\xc3\xa9 \xf0\x9f\x96\x8a line\r\ntwo";
    // The CR LF pair and the multi-byte characters must come back byte for byte.
    CHECK(clipboard.set_text(text).has_value());
    const auto read = clipboard.read_text();
    CHECK(read.has_value() && read->has_value());
    CHECK_EQ(**read, text);
    CHECK(clipboard.clear().has_value());
    const auto empty = clipboard.read_text();
    // After clear the read itself succeeds but carries no text: the outer expected holds a value
    // and the inner optional is empty.
    CHECK(empty.has_value() && !empty->has_value());
}

WIN_TEST(clipboard_keeps_every_memory_format_and_refuses_what_it_cannot_keep) {
    Win32Clipboard clipboard;
    // A 1 x 1 device-independent bitmap, rich text and Unicode text, as a word processor offers them.
    BITMAPINFOHEADER header{};
    // The 40-byte header plus one 4-byte pixel makes a 44-byte DIB.
    header.biSize = sizeof header;
    header.biWidth = header.biHeight = 1;
    header.biPlanes = 1;
    header.biBitCount = 32;
    std::string dib(reinterpret_cast<const char*>(&header), sizeof header);
    dib += std::string("\x10\x20\x30\x00", 4);
    // Formats written as "#" plus a number are the standard numbered ones: 13 is Unicode text,
    // here with its two-byte terminator, and 8 is the DIB.
    const platform::ClipboardContent given = {
        {"#13", std::string("h\0i\0\0\0", 6)}, {"HTML Format", "Version:0.9\r\n<b>hi</b>"}, {"#8", dib}};
    CHECK(clipboard.set_all(given).has_value());
    const auto read = clipboard.read_all(1 << 20);
    CHECK(read.has_value());
    // Each given format must appear in the read with its bytes as a prefix.
    for (const auto& item : given) {
        bool found = false;
        // the system may hand back a block rounded up in size
        for (const auto& got : *read) found = found || (got.format == item.format && got.bytes.starts_with(item.bytes));
        CHECK(found);
    }
    for (const auto& got : *read) CHECK(got.format != "#2");  // the bitmap made from the DIB is left to the system
    // Writing back what was read must be accepted, and a second read must give the same number of
    // formats.
    CHECK(clipboard.set_all(*read).has_value());
    const auto again = clipboard.read_all(1 << 20);
    CHECK(again.has_value() && again->size() == read->size());
    // A limit of 8 refuses the whole read instead of returning part of it.
    CHECK(!clipboard.read_all(8).has_value());

    // An enhanced metafile is a handle, not bytes: the whole read is refused.
    HDC dc = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
    CHECK(dc != nullptr);
    HENHMETAFILE metafile = CloseEnhMetaFile(dc);
    CHECK(OpenClipboard(nullptr));
    EmptyClipboard();
    // The metafile is placed with raw Win32 calls, without going through Win32Clipboard.
    CHECK(SetClipboardData(CF_ENHMETAFILE, metafile) != nullptr);
    CloseClipboard();
    CHECK(!clipboard.read_all(1 << 20).has_value());

    // An empty content list empties the clipboard, and reading it back succeeds with no items.
    CHECK(clipboard.set_all({}).has_value());
    const auto empty = clipboard.read_all(1 << 20);
    CHECK(empty.has_value() && empty->empty());
}

WIN_TEST(hotkey_registration_conflict_and_press) {
    const platform::Shortcut chord{.control = true, .shift = true, .key = "Space"};
    HotKeyShortcut first;
    int presses = 0;
    first.set_handler([&](const platform::Shortcut& s, platform::ShortcutState state) {
        if (s == chord && state == platform::ShortcutState::pressed) ++presses;
    });
    // The first object holds the chord for the whole system. A second registration of the same
    // chord, even from this process, is refused with the exact message checked below.
    CHECK(first.register_shortcut(chord).has_value());

    HotKeyShortcut second;
    const auto conflict = second.register_shortcut(chord);
    CHECK(!conflict.has_value());
    CHECK_EQ(conflict.error(), std::string("another program already uses this key combination"));
    CHECK(!second.register_shortcut({.control = true, .key = "F13"}).has_value());

    // Key downs go in slots 0 to 2 as Ctrl, Shift, Space, and the key ups go in slots 5 down to 3.
    // For example, i = 0 puts the Ctrl release in slot 5, so the keys are released in reverse
    // order of pressing.
    INPUT inputs[6] = {};
    const WORD keys[3] = {VK_CONTROL, VK_SHIFT, VK_SPACE};
    for (int i = 0; i < 3; ++i) {
        inputs[i].type = INPUT_KEYBOARD;
        inputs[i].ki.wVk = keys[i];
        inputs[5 - i].type = INPUT_KEYBOARD;
        inputs[5 - i].ki.wVk = keys[i];
        inputs[5 - i].ki.dwFlags = KEYEVENTF_KEYUP;
    }
    // SendInput returns how many events it inserted, which must be all six.
    CHECK_EQ(SendInput(6, inputs, sizeof(INPUT)), 6u);
    // Messages are pumped here so the press can reach the handler. A count of exactly one shows
    // the key-up events are not counted as presses.
    CHECK(pump_until([&] { return presses > 0; }, 2000));
    CHECK_EQ(presses, 1);
}

WIN_TEST(single_instance_hand_off_from_second_process) {
    // The process id in the name keeps test runs happening at the same time from sharing one
    // mutex.
    const std::string name = "penvasto-test-" + std::to_string(GetCurrentProcessId());
    auto first = MutexSingleInstance::acquire(name, {"first.exe"}, "C:\\");
    CHECK(first != nullptr);
    std::vector<std::string> got_args;
    std::string got_cwd;
    first->set_handler([&](std::vector<std::string> args, std::string cwd) {
        got_args = std::move(args);
        got_cwd = std::move(cwd);
    });
    // The peer forwards its own path plus the last two arguments. The handler therefore sees three
    // arguments with the path first, and "two words" stays a single argument.
    const auto peer = start_peer({"handoff", name, "penvasto://open?x=1", "two words"});
    CHECK(peer.has_value());
    CHECK(pump_until([&] { return !got_args.empty(); }, 5000));
    CHECK_EQ(got_args.size(), std::size_t{3});
    CHECK_EQ(got_args[1], std::string("penvasto://open?x=1"));
    CHECK_EQ(got_args[2], std::string("two words"));
    CHECK(!got_cwd.empty());
    // Exit code 0 means the peer found this copy and handed off to it; 3 would mean the peer
    // became the first copy itself.
    CHECK_EQ(wait_peer(*peer, 5000), 0);  // the peer saw the running copy and ended
}

WIN_TEST(single_instance_message_form_refuses_damage) {
    // An empty trailing argument must survive the round trip, giving two arguments, and the
    // working directory comes back as the pair's second member.
    const auto good = MutexSingleInstance::decode(MutexSingleInstance::encode({"a.exe", ""}, "C:\\w"));
    CHECK(good.has_value());
    CHECK_EQ(good->second, std::string("C:\\w"));
    CHECK_EQ(good->first.size(), std::size_t{2});
    // decode refuses empty input, text with no end, and the seven-byte "cwd\0arg" form.
    for (std::string_view bad : {std::string_view(), std::string_view("no end"), std::string_view("cwd\0arg", 7)})
        CHECK(!MutexSingleInstance::decode(bad).has_value());
}
