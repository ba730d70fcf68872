// The account commands: read the account, start a link in the browser, sign out.
#include <cstdio>

#include "main/service_commands.hpp"

namespace penvasto {

namespace {

// Turns an ApiError into the command's JSON error result.
CommandResult fail(const ApiError& error) { return Unexpected(api_error_to_json(error)); }

CommandResult offline() { return fail(make_api_error(OFFLINE_MESSAGE, "offline")); }

}  // namespace

// Uses the context's own client when one is set, and otherwise asks service_client(). A failure is
// printed and gives nullptr, which callers turn into the offline error.
ServiceClient* context_client(ServiceContext& ctx) {
    if (ctx.client != nullptr) return ctx.client;
    auto client = service_client();
    if (!client) {
        std::fprintf(stderr, "http client: %s\n", client.error().c_str());
        return nullptr;
    }
    return *client;
}

bool is_web_link(std::string_view url) { return url.starts_with("https://") || url.starts_with("http://"); }

// Keeps only ASCII letters, digits and hyphens, with "en" when no language is given. For example
// "pt_BR" becomes "ptBR", and a tag with no kept characters becomes empty.
std::string link_language_tag(const std::optional<std::string>& lang) {
    std::string tag;
    for (char c : lang.value_or("en")) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (keep) tag += c;
    }
    return tag;
}

CommandResult get_account(ServiceContext& ctx) {
    std::optional<std::string> token = get_account_token(ctx.state);
    const std::string device_id = get_device_id(ctx.state);
    ServiceClient* client = context_client(ctx);
    if (client == nullptr) return offline();

    ApiResult result = send_api_request(api_request(*client, HttpMethod::get, "/v1/me", device_id, token));
    if (result) return std::move(result->value);
    // The service no longer accepts the stored token: forget it.
    if (result.error().code == "signed_out" && token) set_account_token(ctx.pages, ctx.state, std::nullopt);
    return fail(result.error());
}

CommandResult start_sign_in(ServiceContext& ctx, std::optional<std::string> lang) {
    // Each start takes the next number, for example 4 becomes 5, and hands it to poll_link.
    const std::uint64_t generation = ctx.state.sign_in_generation.fetch_add(1) + 1;
    std::string device_id = get_device_id(ctx.state);
    ServiceClient* client = context_client(ctx);
    if (client == nullptr) return offline();

    const std::string path = "/v1/link/start?lang=" + link_language_tag(lang);
    ApiResult result = send_api_request(api_request(*client, HttpMethod::post, path, device_id, std::nullopt));
    if (!result) return fail(result.error());

    const nlohmann::json& value = result->value;
    auto code = value.is_object() ? value.find("code") : value.end();
    auto url = value.is_object() ? value.find("url") : value.end();
    // The reply must be an object with string "code" and "url" members; anything else is reported
    // as trouble.
    if (!value.is_object() || code == value.end() || !code->is_string() || url == value.end() || !url->is_string())
        return fail(make_api_error(TROUBLE_MESSAGE, "trouble"));

    const auto& address = url->get_ref<const std::string&>();
    // The user can ask again from the waiting view if the browser does not open.
    if (is_web_link(address)) (void)ctx.links.open_url(address);

    // The poll runs on the runtime with its own copy of the context, and the command answers at
    // once.
    ctx.runtime.spawn([ctx, code = code->get<std::string>(), device_id = std::move(device_id), generation]() mutable {
        poll_link(ctx, std::move(code), std::move(device_id), generation);
    });
    return nlohmann::json(nullptr);
}

CommandResult sign_out(ServiceContext& ctx) {
    const std::optional<std::string> token = get_account_token(ctx.state);
    if (token) {
        const std::string device_id = get_device_id(ctx.state);
        if (ServiceClient* client = context_client(ctx)) {
            ApiRequest request = api_request(*client, HttpMethod::post, "/v1/signout", device_id, token);
            // Uses the client's sign-out timeout, and the answer is ignored.
            request.timeout = client->settings().sign_out_timeout;
            send_and_ignore(request);
        }
    }
    // The local token is cleared even when no request could be sent.
    set_account_token(ctx.pages, ctx.state, std::nullopt);
    return nlohmann::json(nullptr);
}

}  // namespace penvasto
