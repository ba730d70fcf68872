/*
 * Declarations of the UI Automation client interfaces, with their class, interface, pattern,
 * control type and text unit identifiers. The flow the rest of the program follows starts from
 * CoCreateInstance with the class id and the IUIAutomation id, which gives the client. The
 * client's GetFocusedElement gives an element, and the element's GetCurrentPatternAs with a
 * pattern id and its interface id gives a text or value pattern. The text pattern then gives range
 * arrays and ranges. Every reference handed out along the way is held in a Ref, so it is released
 * exactly once when dropped.
 */
#pragma once
// The UI Automation client interfaces and identifiers that mingw-w64's headers
// lack (its uiautomationclient.h holds only the UIA_*Id constants). Each
// interface is declared up to the last member this program calls: a COM
// object is reached only through its table of functions, so their order is
// what counts. Parameters of members never called are given as plain
// interfaces and integers.
#include <objbase.h>
#include <oaidl.h>
#include <windows.h>

#include <utility>

namespace penvasto::platform::windows::uia {

// The class id and interface id passed together to CoCreateInstance to make the client; the
// pointer handed back is used as an IUIAutomation.
inline constexpr CLSID kClsidCUIAutomation = {0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
inline constexpr IID kIidIUIAutomation = {0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
// Interface ids paired with the pattern ids below in GetCurrentPatternAs; the pointer that comes
// back is cast to the matching pattern interface, so a pair must always agree.
inline constexpr IID kIidIUIAutomationTextPattern = {0x32eba289, 0x3583, 0x42c9, {0x9c, 0x59, 0x3b, 0x6d, 0x9a, 0x1e, 0x9b, 0x6a}};
inline constexpr IID kIidIUIAutomationValuePattern = {0xa94cd8b1, 0x0844, 0x4cd6, {0x9d, 0x2d, 0x64, 0x05, 0x37, 0xab, 0x39, 0xe9}};

// Pattern ids for GetCurrentPatternAs.
inline constexpr int kTextPatternId = 10014;
inline constexpr int kValuePatternId = 10002;
// Compared against what get_CurrentControlType reports; a combo box and an edit control both count
// as a field.
inline constexpr int kComboBoxControlTypeId = 50003;
inline constexpr int kEditControlTypeId = 50004;
inline constexpr int kDocumentControlTypeId = 50030;
// The unit handed to ExpandToEnclosingUnit so a selection range grows to its whole line.
inline constexpr int kTextUnitLine = 3;

// COM objects are released, never deleted: no virtual destructors.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

struct IUIAutomationElement;
// Declared ahead because elements, ranges and range arrays refer to one another.
struct IUIAutomationTextRange;

// Read by taking its length first, then the range at index 0.
struct IUIAutomationTextRangeArray : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Length(int* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetElement(int index, IUIAutomationTextRange** range) = 0;
};

// Only Clone, ExpandToEnclosingUnit, GetBoundingRectangles and GetText are called; the members
// before them are declared so that each of these sits in its own slot.
struct IUIAutomationTextRange : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Clone(IUIAutomationTextRange** clone) = 0;
    virtual HRESULT STDMETHODCALLTYPE Compare(IUIAutomationTextRange* range, BOOL* same) = 0;
    virtual HRESULT STDMETHODCALLTYPE CompareEndpoints(int endpoint, IUIAutomationTextRange* range, int target_endpoint,
                                                       int* order) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit(int text_unit) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindAttribute(int attribute, VARIANT value, BOOL backward,
                                                    IUIAutomationTextRange** found) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindText(BSTR text, BOOL backward, BOOL ignore_case,
                                               IUIAutomationTextRange** found) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAttributeValue(int attribute, VARIANT* value) = 0;
    // Hands out an array that the receiver owns and has to destroy.
    virtual HRESULT STDMETHODCALLTYPE GetBoundingRectangles(SAFEARRAY** rectangles) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetEnclosingElement(IUIAutomationElement** element) = 0;
    // A max_length of -1 asks for the whole text of the range.
    virtual HRESULT STDMETHODCALLTYPE GetText(int max_length, BSTR* text) = 0;
};

// GetSelection and get_DocumentRange are the members called; get_DocumentRange is the last slot
// declared.
struct IUIAutomationTextPattern : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RangeFromPoint(POINT point, IUIAutomationTextRange** range) = 0;
    virtual HRESULT STDMETHODCALLTYPE RangeFromChild(IUIAutomationElement* child, IUIAutomationTextRange** range) = 0;
    // Gives an array whose first range is the selection, or an empty range at the caret when
    // nothing is selected.
    virtual HRESULT STDMETHODCALLTYPE GetSelection(IUIAutomationTextRangeArray** ranges) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVisibleRanges(IUIAutomationTextRangeArray** ranges) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DocumentRange(IUIAutomationTextRange** range) = 0;
};

// SetValue is never called, but it has to stay first so that get_CurrentValue and
// get_CurrentIsReadOnly land in the right slots.
struct IUIAutomationValuePattern : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetValue(BSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentValue(BSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsReadOnly(BOOL* read_only) = 0;
};

// The members called are GetCurrentPatternAs, get_CurrentControlType, get_CurrentIsPassword and
// get_CurrentBoundingRectangle. Declaring, removing or reordering anything before the last of
// these would move those calls to other functions.
struct IUIAutomationElement : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetFocus() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** id) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindFirst(int scope, IUnknown* condition, IUIAutomationElement** found) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindAll(int scope, IUnknown* condition, IUnknown** found) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindFirstBuildCache(int scope, IUnknown* condition, IUnknown* request,
                                                          IUIAutomationElement** found) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindAllBuildCache(int scope, IUnknown* condition, IUnknown* request,
                                                        IUnknown** found) = 0;
    virtual HRESULT STDMETHODCALLTYPE BuildUpdatedCache(IUnknown* request, IUIAutomationElement** updated) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(int property, VARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValueEx(int property, BOOL ignore_default, VARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValue(int property, VARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValueEx(int property, BOOL ignore_default, VARIANT* value) = 0;
    // Hands out an untyped pointer holding a new reference; the caller casts it to the interface
    // named by riid.
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int pattern, REFIID riid, void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedPatternAs(int pattern, REFIID riid, void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPattern(int pattern, IUnknown** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedPattern(int pattern, IUnknown** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedParent(IUIAutomationElement** parent) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedChildren(IUnknown** children) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentProcessId(int* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentControlType(int* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentLocalizedControlType(BSTR* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentName(BSTR* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentAcceleratorKey(BSTR* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentAccessKey(BSTR* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentHasKeyboardFocus(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsKeyboardFocusable(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsEnabled(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentAutomationId(BSTR* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentClassName(BSTR* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentHelpText(BSTR* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentCulture(int* culture) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsControlElement(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsContentElement(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsPassword(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentNativeWindowHandle(void** window) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentItemType(BSTR* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsOffscreen(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentOrientation(int* orientation) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentFrameworkId(BSTR* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsRequiredForForm(BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentItemStatus(BSTR* text) = 0;
    // Gives the element's box in screen coordinates as a RECT.
    virtual HRESULT STDMETHODCALLTYPE get_CurrentBoundingRectangle(RECT* box) = 0;
};

// Declared only up to GetFocusedElement, the one member called.
struct IUIAutomation : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CompareElements(IUIAutomationElement* a, IUIAutomationElement* b, BOOL* same) = 0;
    virtual HRESULT STDMETHODCALLTYPE CompareRuntimeIds(SAFEARRAY* a, SAFEARRAY* b, BOOL* same) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRootElement(IUIAutomationElement** root) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(void* window, IUIAutomationElement** element) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromPoint(POINT point, IUIAutomationElement** element) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFocusedElement(IUIAutomationElement** element) = 0;
};

#pragma GCC diagnostic pop

// One reference to a COM object, released when dropped.
template <class T> class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller already owns, with no AddRef, so the destructor's Release
    // balances the one handed out by the call that produced it.
    explicit Ref(T* adopted) : p_(adopted) {}
    // The source is left empty so that only one of the two objects releases the reference.
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        // Without this check a self-move would release the pointer and then take back the null
        // left behind.
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    // Copying would mean two Releases for one reference, since nothing here calls AddRef.
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { reset(); }

    void reset() {
        // The member is cleared before Release runs, so the object never holds a pointer it no
        // longer owns.
        if (p_) std::exchange(p_, nullptr)->Release();
    }
    // For a call that hands out a new reference: the old one is released first.
    T** out() {
        reset();
        return &p_;
    }
    // Gives the raw pointer without transferring the reference; the Ref still releases it.
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

}  // namespace penvasto::platform::windows::uia
