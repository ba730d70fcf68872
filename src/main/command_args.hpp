#pragma once
// Reading a page call's arguments by key, with the error texts the pages get:
// "invalid args `key` for command `name`: " and the reader's message.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/json_read.hpp"
#include "main/service_commands.hpp"
#include "platform/channel.hpp"
#include "platform/page_call.hpp"
#include "platform/window_shell.hpp"

namespace penvasto {

// A member of the argument object with its place in the parsed text.
struct ArgValue {
    const Json& value;
    JsonPlace place;
};

class CommandArgs {
public:
    explicit CommandArgs(const platform::PageCall& call) : call_(call) {}

    // Any JSON value; missing members and byte payloads fail.
    Expected<ArgValue, std::string> any(std::string_view key) const;
    Expected<std::string, std::string> text(std::string_view key) const;
    Expected<bool, std::string> boolean(std::string_view key) const;
    // Absent when the member is missing or null.
    Expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
    // An object whose member values are all texts.
    Expected<std::map<std::string, std::string>, std::string> labels(std::string_view key) const;
    Expected<std::vector<Message>, std::string> messages(std::string_view key) const;
    // {"__channel__": id}, resolved for the calling window.
    Expected<std::shared_ptr<platform::Channel>, std::string> channel(std::string_view key, platform::WindowShell& shell) const;

private:
    std::string fail(std::string_view key, std::string_view message) const;
    const Json* member(std::string_view key) const;

    const platform::PageCall& call_;
};

}  // namespace penvasto
