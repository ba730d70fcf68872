#include "platform/linux/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace penvasto::platform::linux_desktop {

Expected<std::filesystem::path, std::string> ensure_private_folder(const std::filesystem::path& folder, uid_t uid) {
    const std::string name = folder.string();
    if (::mkdir(name.c_str(), 0700) != 0 && errno != EEXIST)
        return Unexpected("cannot create the folder " + name + ": " + std::strerror(errno));
    // Checked through one descriptor, so the folder cannot be swapped between the checks.
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP || err == ENOTDIR) return Unexpected("refusing to use " + name + ": it is not a folder");
        return Unexpected("cannot open the folder " + name + ": " + std::strerror(err));
    }
    struct stat st {};
    Expected<std::filesystem::path, std::string> result = folder;
    if (::fstat(fd, &st) != 0) {
        result = Unexpected("cannot read the folder " + name + ": " + std::strerror(errno));
    } else if (st.st_uid != uid) {
        result = Unexpected("refusing to use the folder " + name + ": it belongs to another user (uid " +
                            std::to_string(st.st_uid) + ")");
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        result = Unexpected("refusing to use the folder " + name + ": other users can write to it");
    } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        result = Unexpected("cannot make the folder " + name + " private: " + std::strerror(errno));
    }
    ::close(fd);
    return result;
}

Expected<std::filesystem::path, std::string> private_runtime_folder(const char* xdg_runtime_dir,
                                                                    const std::filesystem::path& tmp, uid_t uid) {
    if (xdg_runtime_dir != nullptr && xdg_runtime_dir[0] == '/')
        return ensure_private_folder(std::filesystem::path(xdg_runtime_dir) / "penvasto", uid);
    return ensure_private_folder(tmp / ("penvasto-" + std::to_string(uid)), uid);
}

Expected<std::filesystem::path, std::string> private_runtime_folder() {
    return private_runtime_folder(std::getenv("XDG_RUNTIME_DIR"), "/tmp", ::getuid());
}

}  // namespace penvasto::platform::linux_desktop
