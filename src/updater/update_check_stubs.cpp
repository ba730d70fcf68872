// Placeholders until self-update lands: no check runs and nothing can be
// installed.
#include "main/app.hpp"
#include "updater/updater.hpp"

namespace penvasto {

void update_loop(App&) {}
void check_updates_now(App&) {}
Status install_update(App&, PendingUpdate) { return Unexpected(std::string("no updater component in this build")); }

}  // namespace penvasto
