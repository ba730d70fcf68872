#pragma once
// How AT-SPI answers are read across toolkits, kept free of the bus so recorded answers can be
// checked: the two event body layouts, the caret box at the end of a text, the mapping of an
// application's coordinates to physical screen pixels, and when the caret is read again unasked.
#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace penvasto::platform::linux_desktop {

// Whether a state set (the two 32-bit words of GetState, low word first) holds a state.
inline bool has_state(std::uint64_t states, AtspiStateType state) { return ((states >> state) & 1u) != 0; }

struct AtspiBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const AtspiBox&) const = default;
};

// The part of an event body the cache reads. Current toolkits send (siiva{sv}); Qt 5 still
// sends the older (siiv(so)), whose last member names the application.
struct EventBody {
    std::string kind;
    int detail1 = 0;
    int detail2 = 0;
};
std::optional<EventBody> decode_event_body(GVariant* body);

// A usable box from a GetCharacterExtents or GetRangeExtents answer: absent for the empty
// boxes toolkits give when they have none (all zeros, negative sizes, no height).
std::optional<AtspiBox> usable_box(int x, int y, int width, int height);

// The caret as a zero-width box. Chromium, Firefox and Qt give an empty box for the offset at
// the end of the text; the character before it then gives the caret's place: its right edge.
std::optional<AtspiBox> caret_box(const std::optional<AtspiBox>& at_caret,
                                  const std::optional<AtspiBox>& before_caret);

// Where an application's numbers land on the screen. GTK 3 at a scale factor above 1 answers
// in logical pixels; GTK 4 answers relative to its window, whose X window also holds the
// shadow of its own decorations.
struct CoordMapping {
    double scale = 1;
    bool window_relative = false;
    int origin_x = 0;  // the content's top-left corner, physical pixels
    int origin_y = 0;
};
AtspiBox to_physical(const AtspiBox& box, const CoordMapping& mapping);

// The scale the application works at: its X window's content size over the size of its
// accessible window, when both sides agree on one factor from 1 to 4; nothing when they do not
// (a size missing, or a window caught between two sizes).
std::optional<double> application_scale(int x_width, int x_height, int accessible_width, int accessible_height);

// After a change of the focused text, or a move of another object of its application, the field
// may still scroll to its caret and no event says so: GTK 3 animates the scroll and reports each
// step as a bounds change of its window, never of the text. True for the events that start or
// extend such a wait; `same_application` when the event's object belongs to the focus's.
bool caret_may_still_scroll(std::string_view member, bool from_focus, bool same_application);

// Whether an object seen changing its caret or text can stand for its application's focus when
// no usable focus was told: it must itself be focused, editable and have a text. `states`: bit n
// for AtspiStateType n.
bool focused_editable_text(std::uint64_t states, bool has_text);

// While a field may still scroll, its caret is read again at every pass (a pass asks twice:
// once for the caret, once for the element) until a while after the last change.
class CaretSettle {
public:
    using Time = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds kTime{600};
    static constexpr std::chrono::milliseconds kReadGap{100};

    void changed(Time now, std::chrono::milliseconds lasting = kTime) { until_ = now + lasting; }
    void clear() { until_.reset(); }
    // `last_read`: when the caret was last read.
    bool due(Time now, Time last_read) const { return until_ && now < *until_ && now - last_read >= kReadGap; }

private:
    std::optional<Time> until_;
};

}  // namespace penvasto::platform::linux_desktop
