/*
 * Fills the buffer from the system-preferred generator in chunks of at most 1 GiB, since the call
 * takes a ULONG count. Any failure aborts the process.
 */
#include "system/random_bytes.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

namespace penvasto::system {

void random_bytes(void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) std::abort();
        p += chunk;
        size -= chunk;
    }
}

}  // namespace penvasto::system
