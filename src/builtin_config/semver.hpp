#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace penvasto {

// A semantic version: major.minor.patch[-pre.release][+build].
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;  // dot-separated identifiers
    std::string build;             // ignored when comparing

    bool operator==(const SemVer& other) const { return (*this <=> other) == std::strong_ordering::equal; }
    std::strong_ordering operator<=>(const SemVer& other) const;
    std::string to_string() const;
};

std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace penvasto
