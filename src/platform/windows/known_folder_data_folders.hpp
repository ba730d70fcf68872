#pragma once
#include "platform/data_folders.hpp"

namespace penvasto::platform::windows {

// FOLDERID_RoamingAppData of the current user.
class KnownFolderDataFolders final : public DataFolders {
public:
    std::optional<std::filesystem::path> roaming_app_data() const override;
};

}  // namespace penvasto::platform::windows
