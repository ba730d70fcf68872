/*
 * Reads a whole regular file on POSIX up to a size cap. read_regular_file opens without blocking,
 * then uses fstat to check that the descriptor is a regular file no larger than max_bytes. It
 * reads into a buffer capped at max_bytes + 1, so growth during the read is caught. Closer closes
 * the descriptor on every return after the open.
 */
#include "system/file_read.hpp"

#include "system/posix/os_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace penvasto::system {
namespace {

Unexpected<FileReadError> failure(FileReadError::Kind kind, std::string text) { return Unexpected(FileReadError{kind, std::move(text)}); }


}  // namespace

Expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        // Only ENOENT counts as missing. Permission and other errors are reported as failed.
        return failure(err == ENOENT ? FileReadError::Kind::missing : FileReadError::Kind::failed, os_error_text(err));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failure(FileReadError::Kind::failed, os_error_text(errno));
    if (!S_ISREG(st.st_mode))
        return failure(FileReadError::Kind::not_regular, S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file");
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes)
        return failure(FileReadError::Kind::too_large, std::to_string(st.st_size) + " bytes, more than the " +
                                                           std::to_string(max_bytes) + " a file of this kind may hold");
    // The file may grow while it is read: never take more than the bound.
    std::string bytes(std::min(static_cast<std::size_t>(st.st_size) + 4096, max_bytes + 1), '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            // A full buffer already one byte past the cap means the file grew beyond it, so
            // reading stops instead of growing.
            if (bytes.size() > max_bytes) break;
            bytes.resize(std::min(bytes.size() * 2, max_bytes + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure(FileReadError::Kind::failed, os_error_text(errno));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Reaching max_bytes + 1 bytes reports too_large, even though stat said the file fit.
    if (done > max_bytes)
        return failure(FileReadError::Kind::too_large, "more than the " + std::to_string(max_bytes) + " bytes a file of this kind may hold");
    bytes.resize(done);
    return bytes;
}

}  // namespace penvasto::system
