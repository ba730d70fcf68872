/*
 * Windows counterpart of replacing a file's contents. It creates a uniquely named hidden temporary
 * beside the target, writes every byte in chunks, flushes, closes, then moves the temporary over
 * the target with replace-existing and write-through. Any failure after the temporary exists
 * deletes it and returns the system's message.
 */
#include "system/file_replace.hpp"

#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "system/random_bytes.hpp"

namespace penvasto::system {
namespace {

std::string os_error_text(DWORD err) {
    return std::system_category().message(static_cast<int>(err)) + " (os error " + std::to_string(err) + ")";
}

// "." + name + "." + six letters or digits, opened only when it did not exist.
HANDLE create_temporary(const std::filesystem::path& path, std::wstring& temp) {
    // Each random byte picks one of these 36 characters by remainder, giving six-character
    // suffixes.
    static constexpr wchar_t alphabet[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    // Only a name collision leads to another try; any other create error returns at once with its
    // last-error code still set for the caller.
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char pick[6];
        random_bytes(pick, sizeof pick);
        std::wstring name = L"." + path.filename().wstring() + L".";
        for (unsigned char b : pick) name += alphabet[b % 36];
        temp = (path.parent_path() / name).wstring();
        // CREATE_NEW refuses an existing name, and share mode 0 keeps others from opening the file
        // while it is written.
        HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    // All 16 names were taken, so this is reported as the file-exists error.
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

Status replace_file_contents(const std::filesystem::path& path, std::string_view bytes) {
    std::wstring temp;
    HANDLE file = create_temporary(path, temp);
    if (file == INVALID_HANDLE_VALUE) return Unexpected(os_error_text(GetLastError()));
    // Checks the handle so that it also serves after the handle has been closed.
    auto fail = [&](DWORD err) -> Status {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        DeleteFileW(temp.c_str());
        return Unexpected(os_error_text(err));
    };

    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return fail(GetLastError());
        // A write that reports success but writes nothing is treated as a write fault, so the loop
        // cannot spin.
        if (written == 0) return fail(ERROR_WRITE_FAULT);
        done += written;
    }
    // The move below must never expose a file whose bytes are not on disk yet.
    if (!FlushFileBuffers(file)) return fail(GetLastError());
    const BOOL closed = CloseHandle(file);
    // Marked closed before the check, so fail does not close it a second time.
    file = INVALID_HANDLE_VALUE;
    if (!closed) return fail(GetLastError());
    if (!MoveFileExW(temp.c_str(), path.wstring().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(GetLastError());
    return {};
}

}  // namespace penvasto::system
