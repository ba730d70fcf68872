// The update manifest reader on arbitrary bytes: it must never crash, and
// whatever it accepts must hold a semantic version, an https download
// address and a signature text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "builtin_config/semver.hpp"
#include "updater/update_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto release = penvasto::parse_update_manifest(bytes, "linux-x86_64");
    if (!release) return 0;
    if (!penvasto::parse_semver(release->version) || !penvasto::is_https_address(release->url) ||
        release->signature.empty())
        std::abort();
    if (!release->pub_date.empty() && !penvasto::is_rfc3339_date_time(release->pub_date)) std::abort();
    return 0;
}
