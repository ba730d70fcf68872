#pragma once
// Random bytes from the operating system (getrandom, BCryptGenRandom); one
// implementation per system, chosen by the build.
#include <cstddef>

namespace penvasto::system {

// Fills `size` bytes; ends the process when the system has no randomness to give.
void random_bytes(void* out, std::size_t size);

}  // namespace penvasto::system
