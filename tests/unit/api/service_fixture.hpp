#pragma once
// A service context wired to fakes and to the local writing service over TLS.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "fakes/fake_channel.hpp"
#include "fakes/fake_data_protection.hpp"
#include "fakes/fake_event_emitter.hpp"
#include "fakes/fake_link_opener.hpp"
#include "fakes/local_writing_service.hpp"
#include "fakes/manual_runtime.hpp"
#include "fakes/temp_folder.hpp"
#include "main/service_commands.hpp"

namespace penvasto::testing {

struct ServiceTest : ::testing::Test {
    LocalWritingService& service = LocalWritingService::get();
    TempFolder tmp;
    FakeDataProtection protection;
    FakeEventEmitter pages;
    FakeLinkOpener links;
    ManualRuntime runtime;
    std::atomic<int> shown{0};
    std::unique_ptr<AppState> state;
    std::unique_ptr<ServiceClient> client;
    std::unique_ptr<ServiceContext> ctx;

    static constexpr const char* kDevice = "0123456789abcdef0123456789abcdef";

    void SetUp() override {
        service.reset();
        Settings s = default_settings();
        s.device_id = kDevice;
        state = std::make_unique<AppState>(tmp.path() / "settings.json", s, protection);
        use_client(service.client_settings());
    }

    void use_client(const ClientSettings& settings) {
        client = std::move(*ServiceClient::create(settings));
        ctx = std::make_unique<ServiceContext>(
            ServiceContext{*state, pages, links, runtime, [this] { ++shown; }, client.get()});
    }

    // A token the service accepts, stored as the user's.
    std::string sign_in_as(const std::string& email = "writer@example.com") {
        const std::string token = service.command({{"cmd", "add_token"}, {"email", email}})["token"];
        state->current_settings.lock()->account_token = token;
        return token;
    }

    std::optional<std::string> stored_token() { return get_account_token(*state); }
    std::optional<std::string> token_on_disk() {
        auto s = parse_settings(read_file(state->settings_path));
        if (!s || !s->account_token) return std::nullopt;
        return open_stored_token(protection, *s->account_token);
    }
    int events_named(const std::string& name) {
        int n = 0;
        for (const auto& [event, payload] : pages.events()) n += event == name;
        return n;
    }
};

inline nlohmann::json offline_json() {
    return {{"code", "offline"}, {"message", std::string(OFFLINE_MESSAGE)}};
}
inline nlohmann::json trouble_json(std::string_view message = TROUBLE_MESSAGE) {
    return {{"code", "trouble"}, {"message", std::string(message)}};
}

}  // namespace penvasto::testing
