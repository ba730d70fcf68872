// Reading AT-SPI answers as the toolkits really give them: event bodies recorded from GTK 3 and
// Qt 5, the empty caret box at the end of a text, coordinates at scale factors and in window
// coordinates.
#include <gtest/gtest.h>

#include "platform/linux/desktop/atspi_reading.hpp"

using namespace penvasto::platform::linux_desktop;

namespace {

GVariant* parse(const char* text) {
    GError* error = nullptr;
    GVariant* value = g_variant_parse(nullptr, text, nullptr, nullptr, &error);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    return g_variant_ref_sink(value);
}

}  // namespace

TEST(AtspiEventBody, BothLayoutsDecodeAndOthersAreRefused) {
    struct Case {
        const char* body;
        bool decoded;
        const char* kind;
        int detail1;
    };
    const Case cases[] = {
        // GTK 3, AT-SPI 2.46
        {"('focused', 1, 0, <(':1.4', objectpath '/org/a11y/atspi/accessible/root')>, @a{sv} {})", true, "focused", 1},
        {"('', 11, 0, <0>, @a{sv} {})", true, "", 11},
        // Qt 5.15: the application as the last member
        {"('focused', 1, 0, <0>, (':1.7', objectpath '/org/a11y/atspi/accessible/root'))", true, "focused", 1},
        {"('insert', 10, 1, <'d'>, (':1.7', objectpath '/org/a11y/atspi/accessible/root'))", true, "insert", 10},
        {"('focused', 1, 0)", false, "", 0},
        {"('focused', '1', 0, <0>, @a{sv} {})", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        GVariant* body = parse(c.body);
        auto event = decode_event_body(body);
        g_variant_unref(body);
        ASSERT_EQ(event.has_value(), c.decoded);
        if (!event) continue;
        EXPECT_EQ(event->kind, c.kind);
        EXPECT_EQ(event->detail1, c.detail1);
    }
    EXPECT_FALSE(decode_event_body(nullptr));
}

TEST(AtspiCaretBox, EndOfTextTakesThePreviousCharactersRightEdge) {
    // recorded from Qt 5 and Chromium: (0,0,0,0) at the end of "Hello world"
    const auto at_end = usable_box(0, 0, 0, 0);
    EXPECT_FALSE(at_end);
    const auto previous = usable_box(372, 251, 8, 17);
    EXPECT_EQ(caret_box(at_end, previous), (AtspiBox{380, 251, 0, 17}));
    // GTK 3 gives a zero-width box of its own there, which stands
    EXPECT_EQ(caret_box(usable_box(380, 251, 0, 17), previous), (AtspiBox{380, 251, 0, 17}));
    // an empty field has no character before the caret: no caret, the field's box serves
    EXPECT_FALSE(caret_box(at_end, usable_box(-1, -1, -1, -1)));
    EXPECT_FALSE(caret_box(std::nullopt, std::nullopt));
}

TEST(AtspiCoordinates, ScaleAndWindowRelativeBoxesLandOnPhysicalPixels) {
    const AtspiBox caret{102, 61, 9, 17};
    // GTK 3 at scale 2 answers in logical screen pixels
    EXPECT_EQ(to_physical(caret, {2, false, 0, 0}), (AtspiBox{204, 122, 18, 34}));
    // GTK 4: window coordinates from the content's corner, inside the shadow
    EXPECT_EQ(to_physical(caret, {1, true, 295, 145}), (AtspiBox{397, 206, 9, 17}));
    EXPECT_EQ(to_physical(caret, {2, true, 590, 290}), (AtspiBox{794, 412, 18, 34}));

    struct Case {
        int x_width, x_height, width, height;
        double scale;
    };
    const Case cases[] = {
        {700, 520, 700, 520, 1},    // physical pixels already
        {1400, 1040, 700, 520, 2},  // GTK 3 at GDK_SCALE=2
        {1280, 960, 642, 493, 2},   // mousepad there, its accessible window a little larger
        {1050, 780, 700, 520, 1.5},
        {1400, 520, 700, 520, 0},   // the two sides disagree: not a scale
        {700, 520, 0, 0, 0},        // an application without a size
        {700, 520, 712, 88, 0},     // a window of another shape
        {350, 260, 700, 520, 0},    // smaller than its accessible window
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x_width);
        EXPECT_EQ(application_scale(c.x_width, c.x_height, c.width, c.height).value_or(0), c.scale);
    }
}

TEST(AtspiCaretSettle, ACaretIsReadAgainUntilAScrollAfterAPasteHasEnded) {
    // Which events mean the field may scroll after them without a caret event.
    struct Case {
        const char* member;
        bool from_focus;
        bool same_application;
        bool settles;
    };
    const Case cases[] = {
        {"TextChanged", true, true, true},
        {"BoundsChanged", true, true, true},
        {"BoundsChanged", false, true, true},  // the window of a GTK 3 field scrolling to its caret
        {"BoundsChanged", false, false, false},
        {"TextChanged", false, true, false},
        {"TextCaretMoved", true, true, false},  // read anyway, and scrolls nothing later
        {"StateChanged", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        EXPECT_EQ(caret_may_still_scroll(c.member, c.from_focus, c.same_application), c.settles)
            << c.from_focus << c.same_application;
    }

    // A paste recorded in GTK 3: the text changes at 0, then the window reports a step of the
    // scroll every 17 ms until 340 ms, when the caret reaches its place.
    using std::chrono::milliseconds;
    const CaretSettle::Time t0{};
    CaretSettle settle;
    EXPECT_FALSE(settle.due(t0, t0 - milliseconds(1000)));
    settle.changed(t0);
    for (int at = 17; at <= 340; at += 17) settle.changed(t0 + milliseconds(at));
    // passes read during the scroll, and the one after it sees where the caret ended
    EXPECT_TRUE(settle.due(t0 + milliseconds(300), t0 + milliseconds(150)));
    EXPECT_TRUE(settle.due(t0 + milliseconds(450), t0 + milliseconds(300)));
    EXPECT_TRUE(settle.due(t0 + milliseconds(900), t0 + milliseconds(750)));
    // the second question of the same pass asks the application nothing more
    EXPECT_FALSE(settle.due(t0 + milliseconds(455), t0 + milliseconds(450)));
    // well after the last step, an unchanged caret is answered from what was read
    EXPECT_FALSE(settle.due(t0 + milliseconds(1050), t0 + milliseconds(900)));
    // another field took the focus: nothing of the first one's scroll is waited for
    settle.changed(t0 + milliseconds(1100));
    settle.clear();
    EXPECT_FALSE(settle.due(t0 + milliseconds(1250), t0 + milliseconds(900)));
}
