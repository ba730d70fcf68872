#pragma once
// Plain values that cross the platform interfaces.
#include <cstdint>

namespace penvasto::platform {

struct LogicalSize {
    double width = 0;
    double height = 0;
    bool operator==(const LogicalSize&) const = default;
};

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Rect&) const = default;
};

// A monitor in physical pixels, with the part left free by panels and docks.
struct MonitorRect {
    Rect area;
    Rect work_area;
    double scale = 1.0;
    bool operator==(const MonitorRect&) const = default;
};

}  // namespace penvasto::platform
