#pragma once
// The update manifest: {"version", "notes", "pub_date", and either
// "platforms": {<platform key>: {"url", "signature"}} or "url" and
// "signature" at the top level}.
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "platform/updater_component.hpp"

namespace penvasto {

// The platform key of this build in the manifest's "platforms".
std::string_view update_platform_key();

// True for an absolute https address with a host.
bool is_https_address(std::string_view address);

// A manifest as read for one platform.
struct UpdateManifest {
    // The release; its "url" and "signature" are empty when `for_platform` is false.
    platform::UpdateRelease release;
    // False when the manifest lists platforms and this one is not among them.
    bool for_platform = true;
};

// A strict read: one JSON object, a semantic version, an https download
// address, a signature text, "notes" and "pub_date" (RFC 3339) when present.
// A repeated member that the reader uses is refused. A "platforms" map
// without this platform's key is read, not refused: whether that matters
// depends on the version.
Expected<UpdateManifest, std::string> parse_update_manifest(std::string_view text, std::string_view platform_key);

// "2026-12-14T18:20:00Z", "2026-12-14T18:20:00.5+01:00", ...
bool is_rfc3339_date_time(std::string_view text);

}  // namespace penvasto
