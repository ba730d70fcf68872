#pragma once
#include <windows.h>

namespace penvasto::platform::windows {

// A window of this thread for the system's messages to an object: its class
// registered once, `self` in GWLP_USERDATA. `parent` HWND_MESSAGE for a
// message-only window, null for a hidden top-level one. Null on failure.
HWND make_owner_window(const wchar_t* class_name, WNDPROC proc, HWND parent, const wchar_t* title, void* self);

template <class T> T* window_owner(HWND window) { return reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

}  // namespace penvasto::platform::windows
