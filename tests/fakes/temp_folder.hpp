/*
 * Gives each test a private scratch folder under the system temp directory and removes it with all
 * its contents when the TempFolder is destroyed. Copying is deleted, so only one object ever
 * removes a given folder. The two helpers read and write whole files as raw bytes.
 */
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace penvasto::testing {

// A fresh folder removed with its contents at the end of the test.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp fills in the trailing XXXXXX in place, so it gets the string's writable buffer,
        // which then holds the created path.
        std::string pattern = (std::filesystem::temp_directory_path() / "penvasto-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        // The folder's own permissions go back to owner_all before removal, and the error_code
        // overloads keep the destructor from throwing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    // Missing parent folders are created first, so a test can write to any depth inside the temp
    // folder.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace penvasto::testing
