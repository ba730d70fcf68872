/*
 * Collects the monitors Windows reports into a list of MonitorRect. display_monitors passes its
 * vector to EnumDisplayMonitors as the LPARAM. add_monitor casts it back and appends each
 * monitor's bounds, work area and DPI scale.
 */
#include "platform/windows/win32_monitors.hpp"

#include <windows.h>
#include <shellscalingapi.h>

namespace penvasto::platform::windows {
namespace {

Rect to_rect(const RECT& r) {
    // A rectangle whose right lies left of its left is empty, not huge.
    const auto extent = [](LONG from, LONG to) { return to > from ? static_cast<std::uint32_t>(to - from) : 0u; };
    return Rect{r.left, r.top, extent(r.left, r.right), extent(r.top, r.bottom)};
}

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    // A monitor whose info cannot be read is skipped, and returning TRUE keeps the enumeration
    // going.
    if (!GetMonitorInfoW(monitor, &info)) return TRUE;
    double scale = 1.0;
    UINT dpi_x = 0;
    UINT dpi_y = 0;
    // The scale is horizontal effective DPI over 96, so 144 DPI gives 1.5. A failed query or zero
    // DPI leaves 1.0.
    if (SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) && dpi_x > 0) scale = dpi_x / 96.0;
    reinterpret_cast<std::vector<MonitorRect>*>(list)->push_back(
        MonitorRect{to_rect(info.rcMonitor), to_rect(info.rcWork), scale});
    return TRUE;
}

}  // namespace

std::vector<MonitorRect> display_monitors() {
    std::vector<MonitorRect> list;
    if (!EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&list))) return {};
    return list;
}

}  // namespace penvasto::platform::windows
