#pragma once
// The UI Automation identifiers that mingw-w64's headers lack (its
// uiautomationclient.h holds only the UIA_*Id constants).
#include <objbase.h>

namespace penvasto::platform::windows::uia {

inline constexpr CLSID kClsidCUIAutomation = {0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
inline constexpr IID kIidIUIAutomation = {0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};

}  // namespace penvasto::platform::windows::uia
