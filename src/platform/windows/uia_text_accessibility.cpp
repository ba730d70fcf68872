/*
 * Reads the focused text element and its caret for the caret subsystem through UI Automation and
 * user32. Each thread lazily makes its own client, once, in the multithreaded apartment, and keeps
 * it in thread-local state until the thread ends. focused_element wraps the client's focused
 * element in a UiaTextElement. That element answers kind, password, read-only, bounds, selection
 * and text queries by asking the element for a text or value pattern on each call. Every COM
 * failure is turned into an empty answer rather than an error. caret does not use UI Automation at
 * all: it reads the caret box of the window's thread and converts it to screen coordinates.
 */
#include "platform/windows/uia_text_accessibility.hpp"

#include <windows.h>

#include "platform/windows/wide_text.hpp"
#include "platform/windows/win32_desktop_windows.hpp"

namespace penvasto::platform::windows {
namespace {

// Per-thread client state. The destructor runs when the thread exits and undoes only what
// thread_uia_client actually achieved.
struct ThreadClient {
    // Set on the first attempt, so a failed creation is never retried on this thread.
    bool tried = false;
    // True when CoInitializeEx succeeded, including when COM was already set up in this apartment;
    // each such success needs its own CoUninitialize.
    bool com = false;
    uia::IUIAutomation* client = nullptr;
    ~ThreadClient() {
        if (client) client->Release();
        if (com) CoUninitialize();
    }
};

thread_local ThreadClient t_client;

// A BSTR handed out by a call, as UTF-8; freed here. Absent gives "".
std::string take_text(BSTR text) {
    // A null BSTR, which a call can give for an empty text, is turned into an empty string with
    // nothing to free.
    if (!text) return {};
    // SysStringLen is used rather than a search for the terminator, so embedded null characters
    // are kept.
    std::string out = narrow(std::wstring_view(text, SysStringLen(text)));
    SysFreeString(text);
    return out;
}

// The text of a range, all of it.
std::string range_text(uia::IUIAutomationTextRange* range) {
    BSTR text = nullptr;
    if (FAILED(range->GetText(-1, &text))) return {};
    return take_text(text);
}

// The first range of the element's selection (an empty one at the caret).
uia::Ref<uia::IUIAutomationTextRange> first_selected_range(uia::IUIAutomationElement* element) {
    const auto text = get_text_pattern(element);
    if (!text) return {};
    uia::Ref<uia::IUIAutomationTextRangeArray> ranges;
    int length = 0;
    // No selection at all (a length of 0), or any failed step, gives no range.
    if (FAILED(text->GetSelection(ranges.out())) || !ranges || FAILED(ranges->get_Length(&length)) || length < 1) return {};
    uia::Ref<uia::IUIAutomationTextRange> first;
    if (FAILED(ranges->GetElement(0, first.out()))) return {};
    return first;
}

// Takes ownership of the array and always destroys it. The doubles are copied out only when the
// array is one-dimensional, holds doubles and is not empty; any other array gives no values.
std::vector<double> take_doubles(SAFEARRAY* array) {
    std::vector<double> values;
    if (!array) return values;
    LONG lower = 0;
    // These starting values make the element count upper - lower + 1 equal 0 when a bound cannot
    // be read.
    LONG upper = -1;
    void* data = nullptr;
    if (SafeArrayGetDim(array) == 1 && SafeArrayGetElemsize(array) == sizeof(double) &&
        SUCCEEDED(SafeArrayGetLBound(array, 1, &lower)) && SUCCEEDED(SafeArrayGetUBound(array, 1, &upper)) &&
        upper - lower + 1 > 0 && SUCCEEDED(SafeArrayAccessData(array, &data))) {
        const auto* first = static_cast<const double*>(data);
        values.assign(first, first + (upper - lower + 1));
        SafeArrayUnaccessData(array);
    }
    SafeArrayDestroy(array);
    return values;
}

class UiaTextElement final : public TextElement {
public:
    explicit UiaTextElement(uia::Ref<uia::IUIAutomationElement> element) : element_(std::move(element)) {}

    std::optional<TextElementKind> kind() override {
        int type = 0;
        if (FAILED(element_->get_CurrentControlType(&type))) return std::nullopt;
        switch (type) {
        case uia::kComboBoxControlTypeId:
        case uia::kEditControlTypeId: return TextElementKind::field;
        case uia::kDocumentControlTypeId: return TextElementKind::document;
        default: return TextElementKind::other;
        }
    }

    bool is_password() override {
        BOOL password = FALSE;
        // A failed query counts as not a password field.
        return SUCCEEDED(element_->get_CurrentIsPassword(&password)) && password;
    }

    bool is_read_only() override {
        const auto value = get_value_pattern(element_.get());
        BOOL read_only = FALSE;
        // An element with no value pattern counts as writable.
        return value && SUCCEEDED(value->get_CurrentIsReadOnly(&read_only)) && read_only;
    }

    std::optional<ScreenBox> bounds() override {
        RECT box{};
        if (FAILED(element_->get_CurrentBoundingRectangle(&box))) return std::nullopt;
        return ScreenBox{box.left, box.top, box.right, box.bottom};
    }

    std::vector<TextRect> selection_line_rects() override {
        const auto first = first_selected_range(element_.get());
        if (!first) return {};
        uia::Ref<uia::IUIAutomationTextRange> line;
        // Cloning first means the expansion to a whole line does not change the range that belongs
        // to the selection.
        SAFEARRAY* boxes = nullptr;
        if (FAILED(first->Clone(line.out())) || !line || FAILED(line->ExpandToEnclosingUnit(uia::kTextUnitLine)) ||
            FAILED(line->GetBoundingRectangles(&boxes)))
            return {};
        const auto values = take_doubles(boxes);
        std::vector<TextRect> rects;
        // The bounding rectangles come back as groups of four doubles per rectangle; with 9
        // values, the groups starting at 0 and 4 are used and the ninth value is dropped.
        for (std::size_t i = 0; i + 4 <= values.size(); i += 4)  // a last, incomplete group is dropped
            rects.push_back(TextRect{values[i], values[i + 1], values[i + 2], values[i + 3]});
        return rects;
    }

    std::string selection_text() override {
        const auto first = first_selected_range(element_.get());
        return first ? range_text(first.get()) : std::string();
    }

    std::optional<std::string> value() override {
        const auto value = get_value_pattern(element_.get());
        BSTR text = nullptr;
        // An element without a value pattern gives nullopt, which tells it apart from an empty
        // value.
        if (!value || FAILED(value->get_CurrentValue(&text))) return std::nullopt;
        return take_text(text);
    }

    std::string document_text() override {
        const auto text = get_text_pattern(element_.get());
        uia::Ref<uia::IUIAutomationTextRange> document;
        if (!text || FAILED(text->get_DocumentRange(document.out())) || !document) return {};
        return range_text(document.get());
    }

private:
    uia::Ref<uia::IUIAutomationElement> element_;
};

template <class Pattern>
uia::Ref<Pattern> pattern_of(uia::IUIAutomationElement* element, int id, const IID& iid) {
    void* object = nullptr;
    // A null element or a failed call gives an empty Ref; on success the reference handed out is
    // adopted.
    if (!element || FAILED(element->GetCurrentPatternAs(id, iid, &object))) return {};
    return uia::Ref<Pattern>(static_cast<Pattern*>(object));
}

}  // namespace

std::shared_ptr<TextElement> make_uia_text_element(uia::Ref<uia::IUIAutomationElement> element) {
    return std::make_shared<UiaTextElement>(std::move(element));
}

uia::Ref<uia::IUIAutomationTextPattern> get_text_pattern(uia::IUIAutomationElement* element) {
    return pattern_of<uia::IUIAutomationTextPattern>(element, uia::kTextPatternId, uia::kIidIUIAutomationTextPattern);
}

uia::Ref<uia::IUIAutomationValuePattern> get_value_pattern(uia::IUIAutomationElement* element) {
    return pattern_of<uia::IUIAutomationValuePattern>(element, uia::kValuePatternId, uia::kIidIUIAutomationValuePattern);
}

uia::IUIAutomation* thread_uia_client() {
    // Later calls return the cached result, which may be null.
    if (t_client.tried) return t_client.client;
    t_client.tried = true;
    // When the thread already belongs to another apartment this call fails; com stays false so
    // nothing is uninitialized, and the client is still tried.
    t_client.com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    void* client = nullptr;
    if (SUCCEEDED(CoCreateInstance(uia::kClsidCUIAutomation, nullptr, CLSCTX_INPROC_SERVER, uia::kIidIUIAutomation, &client)))
        t_client.client = static_cast<uia::IUIAutomation*>(client);
    return t_client.client;
}

int thread_uia_attempts() { return t_client.tried ? 1 : 0; }

std::shared_ptr<TextElement> UiaTextAccessibility::focused_element() {
    // Without a client the tracker finds no element and loses the target quietly.
    uia::IUIAutomation* client = thread_uia_client();
    if (!client) return nullptr;
    uia::Ref<uia::IUIAutomationElement> element;
    if (FAILED(client->GetFocusedElement(element.out())) || !element) return nullptr;
    return make_uia_text_element(std::move(element));
}

std::optional<ScreenBox> UiaTextAccessibility::caret(WindowId window) {
    // A thread id of 0 means the handle names no window.
    const DWORD thread = GetWindowThreadProcessId(to_hwnd(window), nullptr);
    if (!thread) return std::nullopt;
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    // hwndCaret is null when that thread shows no caret.
    if (!GetGUIThreadInfo(thread, &info) || !info.hwndCaret) return std::nullopt;
    POINT top_left{info.rcCaret.left, info.rcCaret.top};
    POINT bottom_right{info.rcCaret.right, info.rcCaret.bottom};
    // rcCaret is in the client coordinates of hwndCaret, so both corners are converted to the
    // screen.
    if (!ClientToScreen(info.hwndCaret, &top_left) || !ClientToScreen(info.hwndCaret, &bottom_right)) return std::nullopt;
    return ScreenBox{top_left.x, top_left.y, bottom_right.x, bottom_right.y};
}

}  // namespace penvasto::platform::windows
