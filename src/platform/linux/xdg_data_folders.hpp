#pragma once
#include "platform/data_folders.hpp"

namespace penvasto::platform::linux_desktop {

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
class XdgDataFolders final : public DataFolders {
public:
    std::optional<std::filesystem::path> roaming_app_data() const override;
};

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::optional<std::filesystem::path> user_data_folder();

}  // namespace penvasto::platform::linux_desktop
