/*
 * Reads a whole regular file into a string, refusing files larger than max_bytes, and sorts
 * failures into missing, not-regular, too-large and other kinds. The file is opened with read,
 * write and delete sharing, so other handles on it are not blocked. A file that is not a disk file
 * is rejected. A file whose reported size exceeds the limit is rejected before any byte is read.
 */
#include "system/file_read.hpp"

#include <windows.h>

#include <algorithm>
#include <system_error>

namespace penvasto::system {
namespace {

Unexpected<FileReadError> failure(FileReadError::Kind kind, std::string text) { return Unexpected(FileReadError{kind, std::move(text)}); }

std::string os_error_text(DWORD err) {
    return std::system_category().message(static_cast<int>(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace

Expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        // Only these two codes count as missing; any other open failure goes on to the folder
        // test.
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return failure(FileReadError::Kind::missing, os_error_text(err));
        // A folder cannot be opened without backup semantics.
        const DWORD attributes = GetFileAttributesW(path.wstring().c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return failure(FileReadError::Kind::not_regular, "it is a folder");
        return failure(FileReadError::Kind::failed, os_error_text(err));
    }
    // Closes the handle on every return after a successful open.
    struct Closer {
        HANDLE h;
        ~Closer() { CloseHandle(h); }
    } closer{file};
    if (GetFileType(file) != FILE_TYPE_DISK) return failure(FileReadError::Kind::not_regular, "it is not a regular file");
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return failure(FileReadError::Kind::failed, os_error_text(GetLastError()));
    if (static_cast<unsigned long long>(size.QuadPart) > max_bytes)
        return failure(FileReadError::Kind::too_large, std::to_string(size.QuadPart) + " bytes, more than the " +
                                                           std::to_string(max_bytes) + " a file of this kind may hold");
    // One byte more than the limit, so a file that grew after the size check is still caught.
    // Example: with max 10, a file now holding 15 bytes yields 11, and 11 > 10 reports too_large.
    std::string bytes(max_bytes + 1, '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        // ReadFile takes a DWORD count, so each read asks for at most 1 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        if (!ReadFile(file, bytes.data() + done, chunk, &n, nullptr)) return failure(FileReadError::Kind::failed, os_error_text(GetLastError()));
        // Zero bytes with success means end of file.
        if (n == 0) break;
        done += n;
    }
    if (done > max_bytes)
        return failure(FileReadError::Kind::too_large, "more than the " + std::to_string(max_bytes) + " bytes a file of this kind may hold");
    bytes.resize(done);
    return bytes;
}

}  // namespace penvasto::system
