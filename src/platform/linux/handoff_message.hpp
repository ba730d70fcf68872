#pragma once
// The message a second start sends to the running copy: its argument list
// (program path first) and its working folder.
//
// Wire form, every number a 32-bit big-endian unsigned:
//   body length | argument count | (length | bytes) per argument | length | folder bytes
// The reader is strict: the body must be consumed exactly, strings hold no NUL
// byte, the folder is absolute, and the sizes stay within the limits below.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"

namespace penvasto::platform::linux_desktop {

struct HandOff {
    std::vector<std::string> args;
    std::string cwd;
    bool operator==(const HandOff&) const = default;
};

inline constexpr std::size_t kHandOffHeaderBytes = 4;
// Far above any real command line; a larger announcement is refused before it is read.
inline constexpr std::size_t kMaxHandOffBody = std::size_t{1} << 20;
inline constexpr std::size_t kMaxHandOffArgs = 4096;

Expected<std::string, std::string> encode_handoff(const HandOff& handoff);
// One whole message, header included.
Expected<HandOff, std::string> decode_handoff(std::string_view message);

// Reads one message from a stream that arrives in pieces.
class HandOffReader {
public:
    enum class State { reading, complete, refused };
    State feed(std::string_view bytes);
    // The peer closed its side: a message still being read is truncated.
    State finish();
    State state() const { return state_; }
    const HandOff& message() const { return message_; }
    const std::string& error() const { return error_; }

private:
    State refuse(std::string error);
    State state_ = State::reading;
    std::string buffer_;
    std::size_t expected_ = 0;  // whole message, known once the header is in
    HandOff message_;
    std::string error_;
};

}  // namespace penvasto::platform::linux_desktop
