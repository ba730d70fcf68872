/*
 * Turns doubles into 32-bit pixel values without an out-of-range cast; round_to_i32 rounds first,
 * so 2.5 gives 3 and -2.5 gives -3.
 */
#pragma once
// Doubles to whole physical pixels: halves away from zero, then saturated.
#include <cmath>
#include <cstdint>
#include <limits>

namespace penvasto {

inline std::int32_t saturate_i32(double v) {
    // NaN gives 0, and values at or past either limit clamp to it: 3e9 gives 2147483647.
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

inline std::uint32_t saturate_u32(double v) {
    // Negatives clamp to 0, and the cast truncates, so 2.9 gives 2.
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

inline std::int32_t round_to_i32(double v) { return saturate_i32(std::round(v)); }

}  // namespace penvasto
