/*
 * Seals and opens byte strings with the Windows data protection API under the current user's keys.
 * Both directions go through one helper that differs only in which call it makes, and a failure
 * comes back as the system's error text.
 */
#include "platform/windows/dpapi_data_protection.hpp"

#include <windows.h>
#include <dpapi.h>

#include "platform/windows/wide_text.hpp"

namespace penvasto::platform::windows {
namespace {


Expected<std::string, std::string> run(std::string_view in, bool sealing) {
    DATA_BLOB input{static_cast<DWORD>(in.size()), reinterpret_cast<BYTE*>(const_cast<char*>(in.data()))};
    DATA_BLOB output{};
    // No entropy or description is passed, and CRYPTPROTECT_UI_FORBIDDEN makes the call fail
    // rather than prompt the user.
    const BOOL ok = sealing ? CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)
                            : CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output);
    if (!ok) return Unexpected(error_text(GetLastError()));
    // The system allocates output.pbData; the bytes are copied into the result before that buffer
    // is wiped and given to LocalFree.
    std::string out(reinterpret_cast<const char*>(output.pbData), output.cbData);
    // The plain text is wiped before its buffer goes back.
    SecureZeroMemory(output.pbData, output.cbData);
    LocalFree(output.pbData);
    return out;
}

}  // namespace

Expected<std::string, std::string> DpapiDataProtection::protect(std::string_view plain) { return run(plain, true); }
Expected<std::string, std::string> DpapiDataProtection::unprotect(std::string_view sealed) { return run(sealed, false); }

}  // namespace penvasto::platform::windows
