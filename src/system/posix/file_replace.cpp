/*
 * Replaces a file's contents by writing the new bytes to a hidden temporary file in the same
 * folder, syncing its data to disk, closing it and renaming it over the target. The target
 * therefore changes in a single rename. If any step fails, the temporary file is removed and the
 * system's error text is returned.
 */
#include "system/file_replace.hpp"

#include "system/posix/os_error.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace penvasto::system {
namespace {


}  // namespace

Status replace_file_contents(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path folder = path.parent_path();
    // Example: "/a/b/c.txt" gives "/a/b/.c.txt.XXXXXX", and a bare "c.txt" gives
    // "./.c.txt.XXXXXX". mkostemp rewrites the X's in place, which is why it gets the string's
    // mutable buffer.
    std::string temp = (folder.empty() ? std::string(".") : folder.string()) + "/." + path.filename().string() + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return Unexpected(os_error_text(errno));
    // Used only while fd is still open; the close and rename failures below clean up by hand so
    // that fd is not closed twice.
    auto fail = [&](int err) -> Status {
        ::close(fd);
        ::unlink(temp.c_str());
        return Unexpected(os_error_text(err));
    };

    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        // A write that makes no progress counts as an I/O error instead of looping forever.
        if (n == 0) return fail(EIO);
        done += static_cast<std::size_t>(n);
    }
    // The rename below must never expose a file whose bytes are not on disk yet.
    while (::fdatasync(fd) != 0) {
        if (errno != EINTR) return fail(errno);
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return Unexpected(os_error_text(err));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return Unexpected(os_error_text(err));
    }
    return {};
}

}  // namespace penvasto::system
