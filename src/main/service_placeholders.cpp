// Answers of the service commands until the service client lands.
#include "main/service_commands.hpp"

namespace penvasto {
namespace {

CommandResult not_yet() {
    return Unexpected(nlohmann::json{{"code", "trouble"}, {"message", "The writing service is not connected yet."}});
}

}  // namespace

CommandResult get_account(ServiceContext&) { return not_yet(); }
CommandResult start_sign_in(ServiceContext&, std::optional<std::string>) { return not_yet(); }
// Signing out never fails.
CommandResult sign_out(ServiceContext&) { return nlohmann::json(nullptr); }
CommandResult chat(ServiceContext&, std::vector<Message>, std::shared_ptr<platform::Channel>) { return not_yet(); }

}  // namespace penvasto
