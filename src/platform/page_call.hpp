#pragma once
// A page command as the window shell hands it to the program.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/json_read.hpp"

namespace penvasto::platform {

// Settles the page's promise. The shell's implementation keeps only the first
// answer; the program answers every call exactly once.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(const Json& value) = 0;
    virtual void reject(const Json& value) = 0;
};

// The raw byte payload a page may send instead of an argument object.
using BytesPayload = std::vector<std::uint8_t>;

struct PageCall {
    std::string name;
    // The argument object as parsed text (repeated member names kept apart),
    // or raw bytes.
    std::variant<JsonDocument, BytesPayload> args;
    // Label of the calling window; channels belong to it.
    std::string window;
    std::shared_ptr<Responder> responder;
};

// A channel travels inside the argument object as {"__channel__": id}; the
// shell resolves the id for the calling window.
inline constexpr const char* kChannelKey = "__channel__";

}  // namespace penvasto::platform
