/*
 * Fills the buffer from getrandom, looping over short reads and retrying after signal
 * interruptions. Any other failure, or a call that returns nothing, aborts the process.
 */
#include "system/random_bytes.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace penvasto::system {

void random_bytes(void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t n = ::getrandom(p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::abort();
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace penvasto::system
