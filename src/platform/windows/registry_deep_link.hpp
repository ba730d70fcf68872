#pragma once
#include <string>
#include <vector>

#include "platform/deep_link.hpp"

namespace penvasto::platform::windows {

// URL schemes under HKCU\Software\Classes, opening this executable with the
// link as its one argument; links arrive as a second start's arguments.
class RegistryDeepLink final : public DeepLink {
public:
    // `own_args`: this copy's arguments, raised once the listener is set.
    explicit RegistryDeepLink(std::vector<std::string> own_args = {});

    Status register_scheme(std::string_view scheme) override;
    void handle_arguments(const std::vector<std::string>& args) override;
    void listen_new_url(std::function<void(std::string_view payload)> listener) override;

private:
    bool is_our_link(const std::string& arg) const;
    std::vector<std::string> schemes_;
    std::vector<std::string> own_args_;
    std::function<void(std::string_view)> listener_;
};

}  // namespace penvasto::platform::windows
