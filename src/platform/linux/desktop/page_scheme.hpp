#pragma once
// The pages' own scheme: every request is answered from the embedded file
// table, never from the disk.
#include "builtin_config/builtin_config.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace penvasto::platform::linux_desktop {

// `config` must outlive the context.
void register_page_scheme(WebKitWebContext* context, const BuiltinConfig& config);

}  // namespace penvasto::platform::linux_desktop
