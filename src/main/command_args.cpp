/*
 * Reads a page call's arguments by key for the command handlers. Each typed reader goes through
 * any, which rejects a bytes payload or a missing member and pairs the value with its place in the
 * parsed text. Every failure passes through fail, so the page always sees the key and command name
 * before the reader's own message.
 */
#include "main/command_args.hpp"

namespace penvasto {

// Example: key "url", command "open_url" and message m give "invalid args `url` for command
// `open_url`: " followed by m.
std::string CommandArgs::fail(std::string_view key, std::string_view message) const {
    return "invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + std::string(message);
}

const Json* CommandArgs::member(std::string_view key) const {
    // std::get throws on a bytes payload, so any and optional_text check the alternative before
    // calling this; a non-object document makes every key read as missing.
    const auto& doc = std::get<JsonDocument>(call_.args);
    if (!doc.value.is_object()) return nullptr;
    auto found = doc.value.find(std::string(key));
    return found == doc.value.end() ? nullptr : &*found;
}

Expected<ArgValue, std::string> CommandArgs::any(std::string_view key) const {
    if (std::holds_alternative<platform::BytesPayload>(call_.args))
        return Unexpected(fail(key, "command " + call_.name + " expected a value for key " + std::string(key) +
                                        " but the IPC call used a bytes payload"));
    const Json* value = member(key);
    if (value == nullptr)
        return Unexpected(fail(key, "command " + call_.name + " missing required key " + std::string(key)));
    const auto& doc = std::get<JsonDocument>(call_.args);
    // The place steps from the document root into key, so nested readers such as read_messages can
    // name where a bad value sits.
    return ArgValue{*value, JsonPlace{&doc.repeated, ""}.member(key)};
}

Expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
    auto arg = any(key);
    if (!arg) return Unexpected(arg.error());
    // Only the reader's own message gets the prefix here; an error from any already carries it and
    // is passed on unchanged.
    auto text = read_json_string(arg->value);
    if (!text) return Unexpected(fail(key, text.error()));
    return text;
}

Expected<bool, std::string> CommandArgs::boolean(std::string_view key) const {
    auto arg = any(key);
    if (!arg) return Unexpected(arg.error());
    auto flag = read_json_bool(arg->value);
    if (!flag) return Unexpected(fail(key, flag.error()));
    return flag;
}

Expected<std::optional<std::string>, std::string> CommandArgs::optional_text(std::string_view key) const {
    // Absence is judged only for a JSON document; with a bytes payload text fails through any, so
    // a bytes call is an error, not an absent value.
    if (std::holds_alternative<JsonDocument>(call_.args)) {
        const Json* value = member(key);
        if (value == nullptr || value->is_null()) return std::optional<std::string>();
    }
    auto text = this->text(key);
    if (!text) return Unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

Expected<std::map<std::string, std::string>, std::string> CommandArgs::labels(std::string_view key) const {
    auto arg = any(key);
    if (!arg) return Unexpected(arg.error());
    // Null and arrays are rejected too; an empty object gives an empty map.
    if (!arg->value.is_object()) return Unexpected(fail(key, invalid_type(arg->value, "a map")));
    std::map<std::string, std::string> labels;
    for (const auto& [name, value] : arg->value.items()) {
        auto text = read_json_string(value);
        if (!text) return Unexpected(fail(key, text.error()));
        labels[name] = std::move(*text);
    }
    return labels;
}

Expected<std::vector<Message>, std::string> CommandArgs::messages(std::string_view key) const {
    auto arg = any(key);
    if (!arg) return Unexpected(arg.error());
    auto messages = read_messages(arg->value, arg->place);
    if (!messages) return Unexpected(fail(key, messages.error()));
    return messages;
}

Expected<std::shared_ptr<platform::Channel>, std::string> CommandArgs::channel(std::string_view key,
                                                                               platform::WindowShell& shell) const {
    auto arg = any(key);
    if (!arg) return Unexpected(arg.error());
    const Json& value = arg->value;
    // find runs only on an object; otherwise id stays end(). The id must be an unsigned JSON
    // integer, so -1, 1.5 or "7" fail.
    const auto id = value.is_object() ? value.find(platform::kChannelKey) : value.end();
    if (!value.is_object() || id == value.end() || !id->is_number_unsigned())
        return Unexpected(fail(key, invalid_type(value, "a channel reference {\"__channel__\": id}")));
    return shell.channel(call_.window, id->get<std::uint64_t>());
}

}  // namespace penvasto
