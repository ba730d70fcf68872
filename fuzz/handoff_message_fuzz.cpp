// The second start's hand-off reader on arbitrary bytes: it must never crash;
// whatever it accepts is written back byte for byte, and reading the bytes in
// two pieces gives the same answer as reading them whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/linux/handoff_message.hpp"

using namespace penvasto::platform::linux_desktop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto whole = decode_handoff(bytes);

    HandOffReader pieces;
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    pieces.feed(bytes.substr(0, cut));
    pieces.feed(bytes.substr(cut));
    if ((pieces.finish() == HandOffReader::State::complete) != whole.has_value()) std::abort();

    if (!whole) return 0;
    if (!(pieces.message() == *whole)) std::abort();
    auto again = encode_handoff(*whole);
    if (!again || *again != bytes) std::abort();
    return 0;
}
