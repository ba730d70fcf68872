#include <gtest/gtest.h>

#include "platform/linux/work_area.hpp"

namespace penvasto::platform::linux_desktop {
namespace {

TEST(WorkArea, EachMonitorGetsItsPartOfTheDesktopWorkArea) {
    const Rect left{0, 0, 1920, 1080};
    const Rect right{1920, 0, 2560, 1440};
    // A 30-pixel panel across the top of both monitors, as one desktop rectangle.
    const Rect desktop{0, 30, 4480, 1410};
    struct Case {
        Rect monitor;
        std::optional<Rect> work;
        Rect expected;
    };
    const Case cases[] = {
        {left, desktop, {0, 30, 1920, 1050}},
        {right, desktop, {1920, 30, 2560, 1410}},
        {left, std::nullopt, left},
        {right, Rect{0, 0, 1920, 1080}, right},  // a work area that misses the monitor
        {Rect{-1280, 0, 1280, 1024}, Rect{-1280, 0, 3200, 1000}, {-1280, 0, 1280, 1000}},
    };
    for (const auto& c : cases) EXPECT_EQ(monitor_work_area(c.monitor, c.work), c.expected) << c.monitor.x;
}

TEST(WorkArea, ApplicationPixelsScaleToPhysical) {
    EXPECT_EQ(to_physical(960, 0, 1280, 720, 2), (Rect{1920, 0, 2560, 1440}));
    EXPECT_EQ(to_physical(10, 20, 30, 40, 0), (Rect{10, 20, 30, 40}));
}

}  // namespace
}  // namespace penvasto::platform::linux_desktop
