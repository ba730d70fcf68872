/*
 * The HTTPS updater component. check fetches the manifest and returns a release only when its
 * version is newer than the running one (or merely different, when downgrades are allowed) and it
 * has a package for this platform. download_and_verify parses the release's minisign signature,
 * fetches the package and verifies it against the configured key. install passes the bytes to the
 * platform installer. Both fetches go through get with a size-capped sink, and transfer_failure
 * turns each outcome into a message. build_updater validates the settings before making the
 * component.
 */
#include "updater/http_updater.hpp"

#include <utility>
#include <vector>

#include "build_settings.hpp"
#include "builtin_config/semver.hpp"
#include "updater/minisign.hpp"
#include "updater/update_manifest.hpp"

namespace penvasto {
namespace {

// Collects a reply up to a size limit; a reply that is not 2xx is not read.
class CappedSink final : public ResponseSink {
public:
    explicit CappedSink(std::size_t limit) : limit_(limit) {}
    // Returning false for a non-2xx status keeps the body from being read.
    bool on_status(std::uint16_t status) override { return status >= 200 && status <= 299; }
    bool on_data(std::string_view piece) override {
        // Written as a subtraction so it cannot overflow; body never exceeds limit_. Example:
        // limit 100, body 90, piece 20 gives 20 > 10, which sets too_large and stops the transfer.
        if (piece.size() > limit_ - body.size()) {
            too_large = true;
            return false;
        }
        body.insert(body.end(), piece.begin(), piece.end());
        return true;
    }
    std::size_t limit() const { return limit_; }
    std::vector<std::uint8_t> body;
    bool too_large = false;

private:
    std::size_t limit_;
};

// The same 2xx test as on_status, applied to the outcome's status.
bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

class HttpUpdater final : public platform::UpdaterComponent {
public:
    HttpUpdater(UpdaterSettings settings, MinisignPublicKey key, SemVer current, std::unique_ptr<ServiceClient> client)
        : settings_(std::move(settings)), key_(key), current_(std::move(current)), client_(std::move(client)) {}

    Expected<std::optional<platform::UpdateRelease>, std::string> check() override {
        CappedSink sink(settings_.max_manifest_bytes);
        const TransferOutcome outcome = get(settings_.endpoint, "application/json", sink);
        if (auto failed = transfer_failure(outcome, sink, "the update manifest", "Manifest request failed with status: "))
            return Unexpected(std::move(*failed));
        // Views the collected bytes as text without copying them.
        const std::string_view text(reinterpret_cast<const char*>(sink.body.data()), sink.body.size());
        auto manifest = parse_update_manifest(text, settings_.platform_key);
        if (!manifest) return Unexpected("invalid update manifest: " + manifest.error());
        const SemVer offered = *parse_semver(manifest->release.version);  // the reader checked it
        // Example: running 1.2.0, offered 1.1.0: this is an update only when downgrades are
        // allowed; offered 1.3.0 is an update either way.
        const bool update = settings_.allow_downgrades ? offered != current_ : offered > current_;
        // An empty optional means there is nothing to install, which is not an error.
        if (!update) return std::optional<platform::UpdateRelease>();
        // A release for other systems only: nothing to install here, and
        // nothing the user could do about it.
        if (!manifest->for_platform) {
            if (settings_.note)
                settings_.note("Penvasto: update " + manifest->release.version + " has no package for " +
                               settings_.platform_key);
            return std::optional<platform::UpdateRelease>();
        }
        return std::optional<platform::UpdateRelease>(std::move(manifest->release));
    }

    Expected<std::vector<std::uint8_t>, std::string> download_and_verify(const platform::UpdateRelease& release) override {
        // The address is checked before any request is made.
        if (!is_https_address(release.url))
            return Unexpected("the download address is not an https address: \"" + release.url + "\"");
        // The signature is read before any byte is fetched.
        const auto signature_file = decode_base64(release.signature, true);
        if (!signature_file) return Unexpected(std::string("invalid update signature: not base64"));
        auto signature = parse_minisign_signature(
            std::string_view(reinterpret_cast<const char*>(signature_file->data()), signature_file->size()));
        if (!signature) return Unexpected("invalid update signature: " + signature.error());

        CappedSink sink(settings_.max_package_bytes);
        const TransferOutcome outcome = get(release.url, "application/octet-stream", sink);
        // On success, sink.body holds the whole package, within the size cap.
        if (auto failed = transfer_failure(outcome, sink, "the update package", "Download request failed with status: "))
            return Unexpected(std::move(*failed));
        // The signature covers the whole body, and the bytes are returned only after it verifies.
        if (auto verified = verify_minisign(key_, *signature, sink.body); !verified)
            return Unexpected("update signature: " + verified.error());
        return std::move(sink.body);
    }

    Status install(const platform::UpdateRelease&, std::span<const std::uint8_t> package) override {
        // Without an installer, installing always fails with this message.
        if (settings_.installer == nullptr) return Unexpected(std::string("this build cannot install updates"));
        return settings_.installer->install(package);
    }

private:
    TransferOutcome get(const std::string& url, std::string_view accept, ResponseSink& sink) {
        ApiRequest request;
        request.client = client_.get();
        request.url = url;
        request.headers.emplace_back("Accept", std::string(accept));
        // Each request fails after the settings' stall limit with nothing received.
        request.stall_limit = settings_.stall_limit;
        return client_->perform(request, sink);
    }

    // The order matters: no status means no reply at all; then a non-2xx status; then the size
    // cap, which is tested before completeness because a sink that refuses data also leaves the
    // transfer incomplete.
    static std::optional<std::string> transfer_failure(const TransferOutcome& outcome, const CappedSink& sink,
                                                       std::string_view what, std::string_view status_text) {
        if (!outcome.status) return "could not fetch " + std::string(what) + ": no reply (connection failed or stalled)";
        if (!is_success(*outcome.status)) return std::string(status_text) + std::to_string(*outcome.status);
        if (sink.too_large) return std::string(what) + " is larger than " + std::to_string(sink.limit()) + " bytes";
        if (!outcome.complete) return std::string(what) + " was cut short (connection lost or stalled)";
        return std::nullopt;
    }

    const UpdaterSettings settings_;
    const MinisignPublicKey key_;
    const SemVer current_;
    const std::unique_ptr<ServiceClient> client_;
};

}  // namespace

// Settings from the build's endpoint and the configuration: pubkey comes from the "updater" object
// in plugin_settings, and the other fields keep their defaults.
UpdaterSettings default_updater_settings(const BuiltinConfig& config, platform::PackageInstaller* installer) {
    UpdaterSettings s;
    s.endpoint = build::kUpdateEndpoint;
    // A missing "updater" entry gives an empty object, so pubkey falls back to an empty string.
    const auto& updater = config.plugin_settings.value("updater", nlohmann::json::object());
    s.pubkey = updater.value("pubkey", std::string());
    s.current_version = config.version;
    s.platform_key = std::string(update_platform_key());
    s.client = default_client_settings();
    s.installer = installer;
    return s;
}

// Validates in order: endpoint, key, running version, client; the first failure is returned.
Expected<std::unique_ptr<platform::UpdaterComponent>, std::string> build_updater(const UpdaterSettings& settings) {
    if (!is_https_address(settings.endpoint))
        return Unexpected("the update endpoint is not an https address: \"" + settings.endpoint + "\"");
    auto key = read_minisign_public_key_setting(settings.pubkey);
    if (!key) return Unexpected("invalid update public key: " + key.error());
    auto current = parse_semver(settings.current_version);
    if (!current) return Unexpected("invalid running version \"" + settings.current_version + "\"");
    auto client = ServiceClient::create(settings.client);
    if (!client) return Unexpected("http client: " + client.error());
    return std::unique_ptr<platform::UpdaterComponent>(
        std::make_unique<HttpUpdater>(settings, *key, std::move(*current), std::move(*client)));
}

}  // namespace penvasto
