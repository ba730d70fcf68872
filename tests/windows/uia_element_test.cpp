// Reading an element through UI Automation's patterns, against test-owned COM
// objects (Wine has no UI Automation of its own): what each read gives, and
// that every pattern, range and array is released.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "check.hpp"
#include "platform/windows/uia_text_accessibility.hpp"

using namespace penvasto;
using namespace penvasto::platform::windows;
using platform::ScreenBox;
using platform::TextElementKind;
using platform::TextRect;

namespace {

// Each Fake constructor adds one and each destructor removes one. A count of zero after a test
// means every object handed to the code under test was released.
int g_live = 0;  // test objects not yet released

// COM interfaces have no virtual destructor; these objects delete themselves
// through their own, which is.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class I> struct Fake : I {
    // Every object starts with one reference, owned by whoever created it. Release at zero deletes
    // the object through the virtual destructor.
    ULONG refs = 1;
    Fake() { ++g_live; }
    virtual ~Fake() { --g_live; }
    // QueryInterface always refuses, so the code under test must get patterns through
    // GetCurrentPatternAs.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs;
        if (left == 0) delete this;
        return left;
    }
};
#pragma GCC diagnostic pop

// Stubs for members the tests never expect to be called; each one answers E_NOTIMPL.
#define UNUSED_MEMBER(name, ...) \
    HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

// A text range whose line rectangles are given only by a copy expanded to its line.
struct FakeRange final : Fake<uia::IUIAutomationTextRange> {
    std::wstring text;
    std::vector<double> line_boxes;  // what the range gives once expanded to its line
    int expanded_to = -1;
    FakeRange(std::wstring t, std::vector<double> boxes) : text(std::move(t)), line_boxes(std::move(boxes)) {}

    // The clone is a new object with its own reference, which the caller must release or g_live
    // stays above zero.
    HRESULT STDMETHODCALLTYPE Clone(uia::IUIAutomationTextRange** clone) override {
        *clone = new FakeRange(text, line_boxes);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit(int unit) override {
        expanded_to = unit;
        return S_OK;
    }
    // Fills a new SAFEARRAY of doubles with line_boxes. The caller owns the array and must destroy
    // it.
    HRESULT STDMETHODCALLTYPE GetBoundingRectangles(SAFEARRAY** boxes) override {
        if (expanded_to != uia::kTextUnitLine) return E_FAIL;  // only the line clone is asked
        *boxes = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(line_boxes.size()));
        void* data = nullptr;
        SafeArrayAccessData(*boxes, &data);
        std::copy(line_boxes.begin(), line_boxes.end(), static_cast<double*>(data));
        SafeArrayUnaccessData(*boxes);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetText(int max_length, BSTR* out) override {
        // Only a request for the whole text (-1) is served, so the reader must not cap the length.
        if (max_length != -1) return E_INVALIDARG;
        *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return S_OK;
    }
    UNUSED_MEMBER(Compare, uia::IUIAutomationTextRange*, BOOL*)
    UNUSED_MEMBER(CompareEndpoints, int, uia::IUIAutomationTextRange*, int, int*)
    UNUSED_MEMBER(FindAttribute, int, VARIANT, BOOL, uia::IUIAutomationTextRange**)
    UNUSED_MEMBER(FindText, BSTR, BOOL, BOOL, uia::IUIAutomationTextRange**)
    UNUSED_MEMBER(GetAttributeValue, int, VARIANT*)
    UNUSED_MEMBER(GetEnclosingElement, uia::IUIAutomationElement**)
};

// Holds one reference to each range it contains and releases them all when its own count reaches
// zero.
struct FakeRangeArray final : Fake<uia::IUIAutomationTextRangeArray> {
    std::vector<FakeRange*> ranges;
    ~FakeRangeArray() override {
        for (auto* r : ranges) r->Release();
    }
    HRESULT STDMETHODCALLTYPE get_Length(int* length) override {
        *length = static_cast<int>(ranges.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetElement(int index, uia::IUIAutomationTextRange** range) override {
        // An out-of-range index is refused. The AddRef gives the caller its own reference, which
        // balances the caller's Release.
        if (index < 0 || index >= static_cast<int>(ranges.size())) return E_INVALIDARG;
        ranges[static_cast<std::size_t>(index)]->AddRef();
        *range = ranges[static_cast<std::size_t>(index)];
        return S_OK;
    }
};

// Holds the answers an element gives. The defaults describe an editable field with a text pattern,
// a selection of "picked", a fixed box and no value pattern.
struct Script {
    int control_type = uia::kEditControlTypeId;
    bool fail_queries = false;
    BOOL password = FALSE;
    RECT box{10, 20, 110, 44};
    bool text_pattern = true;
    std::vector<std::wstring> selection{L"picked"};
    // A flat list read in groups of four: left, top, width, height.
    std::vector<double> line_boxes;
    std::wstring document = L"whole document";
    std::optional<std::wstring> value;  // present: a value pattern
    BOOL read_only = FALSE;
};

struct FakeTextPattern final : Fake<uia::IUIAutomationTextPattern> {
    // The pattern keeps a reference to the Script, so the Script must outlive every object made
    // from it.
    const Script& script;
    explicit FakeTextPattern(const Script& s) : script(s) {}
    HRESULT STDMETHODCALLTYPE GetSelection(uia::IUIAutomationTextRangeArray** ranges) override {
        auto* array = new FakeRangeArray;
        // Each selected text gets its own range, and all of them share the Script's line boxes.
        for (const auto& text : script.selection) array->ranges.push_back(new FakeRange(text, script.line_boxes));
        *ranges = array;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DocumentRange(uia::IUIAutomationTextRange** range) override {
        *range = new FakeRange(script.document, {});
        return S_OK;
    }
    UNUSED_MEMBER(RangeFromPoint, POINT, uia::IUIAutomationTextRange**)
    UNUSED_MEMBER(RangeFromChild, uia::IUIAutomationElement*, uia::IUIAutomationTextRange**)
    UNUSED_MEMBER(GetVisibleRanges, uia::IUIAutomationTextRangeArray**)
};

struct FakeValuePattern final : Fake<uia::IUIAutomationValuePattern> {
    const Script& script;
    explicit FakeValuePattern(const Script& s) : script(s) {}
    HRESULT STDMETHODCALLTYPE get_CurrentValue(BSTR* out) override {
        *out = script.value->empty() ? nullptr : SysAllocStringLen(script.value->data(), static_cast<UINT>(script.value->size()));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CurrentIsReadOnly(BOOL* read_only) override {
        *read_only = script.read_only;
        return S_OK;
    }
    UNUSED_MEMBER(SetValue, BSTR)
};

struct FakeElement final : Fake<uia::IUIAutomationElement> {
    const Script& script;
    explicit FakeElement(const Script& s) : script(s) {}

    // A pattern is given only when the pattern id, the interface id and the Script all agree. The
    // new object carries the caller's single reference.
    HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int pattern, REFIID iid, void** out) override {
        *out = nullptr;
        if (pattern == uia::kTextPatternId && IsEqualIID(iid, uia::kIidIUIAutomationTextPattern) && script.text_pattern)
            *out = static_cast<uia::IUIAutomationTextPattern*>(new FakeTextPattern(script));
        if (pattern == uia::kValuePatternId && IsEqualIID(iid, uia::kIidIUIAutomationValuePattern) && script.value)
            *out = static_cast<uia::IUIAutomationValuePattern*>(new FakeValuePattern(script));
        return S_OK;  // no object and success: the element has no such pattern
    }
    // The query writes its value even when it fails, so the reader must go by the HRESULT and not
    // by what was written.
    HRESULT STDMETHODCALLTYPE get_CurrentControlType(int* type) override {
        *type = script.control_type;
        return script.fail_queries ? E_FAIL : S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CurrentIsPassword(BOOL* value) override {
        *value = script.password;
        return script.fail_queries ? E_FAIL : S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CurrentBoundingRectangle(RECT* box) override {
        *box = script.box;
        return script.fail_queries ? E_FAIL : S_OK;
    }
    UNUSED_MEMBER(SetFocus)
    UNUSED_MEMBER(GetRuntimeId, SAFEARRAY**)
    UNUSED_MEMBER(FindFirst, int, IUnknown*, uia::IUIAutomationElement**)
    UNUSED_MEMBER(FindAll, int, IUnknown*, IUnknown**)
    UNUSED_MEMBER(FindFirstBuildCache, int, IUnknown*, IUnknown*, uia::IUIAutomationElement**)
    UNUSED_MEMBER(FindAllBuildCache, int, IUnknown*, IUnknown*, IUnknown**)
    UNUSED_MEMBER(BuildUpdatedCache, IUnknown*, uia::IUIAutomationElement**)
    UNUSED_MEMBER(GetCurrentPropertyValue, int, VARIANT*)
    UNUSED_MEMBER(GetCurrentPropertyValueEx, int, BOOL, VARIANT*)
    UNUSED_MEMBER(GetCachedPropertyValue, int, VARIANT*)
    UNUSED_MEMBER(GetCachedPropertyValueEx, int, BOOL, VARIANT*)
    UNUSED_MEMBER(GetCachedPatternAs, int, REFIID, void**)
    UNUSED_MEMBER(GetCurrentPattern, int, IUnknown**)
    UNUSED_MEMBER(GetCachedPattern, int, IUnknown**)
    UNUSED_MEMBER(GetCachedParent, uia::IUIAutomationElement**)
    UNUSED_MEMBER(GetCachedChildren, IUnknown**)
    UNUSED_MEMBER(get_CurrentProcessId, int*)
    UNUSED_MEMBER(get_CurrentLocalizedControlType, BSTR*)
    UNUSED_MEMBER(get_CurrentName, BSTR*)
    UNUSED_MEMBER(get_CurrentAcceleratorKey, BSTR*)
    UNUSED_MEMBER(get_CurrentAccessKey, BSTR*)
    UNUSED_MEMBER(get_CurrentHasKeyboardFocus, BOOL*)
    UNUSED_MEMBER(get_CurrentIsKeyboardFocusable, BOOL*)
    UNUSED_MEMBER(get_CurrentIsEnabled, BOOL*)
    UNUSED_MEMBER(get_CurrentAutomationId, BSTR*)
    UNUSED_MEMBER(get_CurrentClassName, BSTR*)
    UNUSED_MEMBER(get_CurrentHelpText, BSTR*)
    UNUSED_MEMBER(get_CurrentCulture, int*)
    UNUSED_MEMBER(get_CurrentIsControlElement, BOOL*)
    UNUSED_MEMBER(get_CurrentIsContentElement, BOOL*)
    UNUSED_MEMBER(get_CurrentNativeWindowHandle, void**)
    UNUSED_MEMBER(get_CurrentItemType, BSTR*)
    UNUSED_MEMBER(get_CurrentIsOffscreen, BOOL*)
    UNUSED_MEMBER(get_CurrentOrientation, int*)
    UNUSED_MEMBER(get_CurrentFrameworkId, BSTR*)
    UNUSED_MEMBER(get_CurrentIsRequiredForForm, BOOL*)
    UNUSED_MEMBER(get_CurrentItemStatus, BSTR*)
};

// The element starts with one reference, passed to the Ref wrapper. The g_live checks rely on
// dropping the returned element to bring the count back to zero.
std::shared_ptr<platform::TextElement> element_for(const Script& script) {
    return make_uia_text_element(uia::Ref<uia::IUIAutomationElement>(new FakeElement(script)));
}

}  // namespace

WIN_TEST(uia_element_field_with_both_patterns_reads_each_part_and_releases_everything) {
    Script script;
    script.value = L"value \xD800 text";  // an unpaired surrogate
    script.read_only = TRUE;
    // two line boxes and an incomplete third group
    script.line_boxes = {10, 20, 300, 16, 10, 36, 120, 16, 1};
    {
        const auto element = element_for(script);
        CHECK(element->kind() == std::optional(TextElementKind::field));
        CHECK(!element->is_password());
        CHECK(element->is_read_only());
        CHECK(element->bounds() == std::optional(ScreenBox{10, 20, 110, 44}));
        CHECK_EQ(element->selection_text(), std::string("picked"));
        // Nine numbers taken four at a time give two rectangles, {10, 20, 300, 16} and {10, 36,
        // 120, 16}; the lone trailing 1 is dropped.
        CHECK((element->selection_line_rects() == std::vector<TextRect>{{10, 20, 300, 16}, {10, 36, 120, 16}}));
        // The value is still read despite the unpaired surrogate, and the text on both sides of it
        // is kept.
        CHECK(element->value() == std::optional<std::string>("value \xEF\xBF\xBD text"));
        CHECK_EQ(element->document_text(), std::string("whole document"));
        // Every pattern, range, clone and array made during the reads is already released, and
        // only the element remains.
        CHECK(g_live == 1);  // only the element itself
    }
    // Leaving the scope drops the element's last reference.
    CHECK_EQ(g_live, 0);
}

WIN_TEST(uia_element_without_patterns_or_answers_reads_as_nothing) {
    struct Row {
        const char* name;
        Script script;
    };
    Script bare;
    bare.text_pattern = false;
    bare.control_type = 50000;  // a button
    Script failing;
    failing.fail_queries = true;
    // password is TRUE while the query fails, so a reader that trusted the written value would
    // wrongly answer true.
    failing.password = TRUE;
    failing.text_pattern = false;
    Script empty;
    // This row has an empty selection and a value pattern holding an empty value.
    empty.selection.clear();
    empty.value = L"";
    empty.control_type = uia::kDocumentControlTypeId;
    // Each Script is copied into its Row, and each element is dropped at the end of its pass.
    for (const Row& row : {Row{"bare", bare}, Row{"failing", failing}, Row{"empty", empty}}) {
        const auto element = element_for(row.script);
        const std::string name = row.name;
        CHECK(!element->is_read_only());
        CHECK(!element->is_password());  // a failing query answers false
        CHECK(element->selection_text().empty());
        CHECK(element->selection_line_rects().empty());
        if (name == "bare") {
            CHECK(element->kind() == std::optional(TextElementKind::other));
            CHECK(!element->value().has_value());
            CHECK(element->document_text().empty());
        } else if (name == "failing") {
            // Failed queries give no kind and no bounds, not the values they wrote.
            CHECK(!element->kind().has_value());
            CHECK(!element->bounds().has_value());
        } else {
            CHECK(element->kind() == std::optional(TextElementKind::document));
            CHECK(element->value() == std::optional<std::string>(""));  // an empty value is present
            // A null element gives neither pattern.
            CHECK(!get_text_pattern(nullptr) && !get_value_pattern(nullptr));
        }
    }
    // After all three passes, no fake object is left alive.
    CHECK_EQ(g_live, 0);
}
