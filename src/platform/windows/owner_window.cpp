/*
 * Creates the window that receives system messages for an object and ties the object to it through
 * GWLP_USERDATA, which window_owner reads back. A window without a parent gets WS_POPUP and stays
 * hidden.
 */
#include "platform/windows/owner_window.hpp"

namespace penvasto::platform::windows {

HWND make_owner_window(const wchar_t* class_name, WNDPROC proc, HWND parent, const wchar_t* title, void* self) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = class_name;
    RegisterClassExW(&wc);  // fails harmlessly when already registered
    HWND window = CreateWindowExW(0, class_name, title, parent ? 0 : WS_POPUP, 0, 0, 0, 0, parent, nullptr, wc.hInstance, nullptr);
    // The pointer is stored only after creation, so messages sent during CreateWindowExW find a
    // null owner.
    if (window) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    return window;
}

}  // namespace penvasto::platform::windows
