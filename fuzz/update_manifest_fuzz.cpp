// The update manifest reader on arbitrary bytes: it must never crash, and
// whatever it accepts must hold a semantic version and, when it is for this
// platform, an https download address and a signature text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "builtin_config/semver.hpp"
#include "updater/update_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto manifest = penvasto::parse_update_manifest(bytes, "linux-x86_64");
    if (!manifest) return 0;
    const auto& release = manifest->release;
    if (!penvasto::parse_semver(release.version)) std::abort();
    if (manifest->for_platform ? !penvasto::is_https_address(release.url) || release.signature.empty()
                               : !release.url.empty() || !release.signature.empty())
        std::abort();
    if (!release.pub_date.empty() && !penvasto::is_rfc3339_date_time(release.pub_date)) std::abort();
    return 0;
}
