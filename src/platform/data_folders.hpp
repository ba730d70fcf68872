#pragma once
#include <filesystem>
#include <optional>

namespace penvasto::platform {

class DataFolders {
public:
    virtual ~DataFolders() = default;
    // The user's roaming application-data folder; absent when it cannot be determined.
    virtual std::optional<std::filesystem::path> roaming_app_data() const = 0;
};

}  // namespace penvasto::platform
