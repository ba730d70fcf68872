// The chat line reader on arbitrary bytes in arbitrary pieces: it must never
// crash, must read the same events whatever the piece sizes, and must never
// send anything after the stream's end or an empty delta.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "api/event_stream.hpp"

namespace {

struct Read {
    std::vector<penvasto::ChatEvent> events;
    penvasto::ChatStreamState state;
};

Read read(std::string_view bytes, std::uint8_t seed) {
    penvasto::ChatStreamReader reader;
    Read r;
    std::size_t pos = 0;
    std::uint32_t x = seed | 1u;
    while (pos < bytes.size()) {
        x = x * 1103515245u + 12345u;
        const std::size_t n = seed == 0 ? bytes.size() : 1 + (x >> 16) % (seed % 17 + 1);
        const auto piece = bytes.substr(pos, n);
        const auto before = r.events.size();
        const bool ended = reader.state() != penvasto::ChatStreamState::reading;
        r.state = reader.feed(piece, [&](const penvasto::ChatEvent& e) {
            if (e.type == penvasto::ChatEventType::delta && e.text.empty()) std::abort();
            (void)penvasto::chat_event_to_json(e).dump();
            r.events.push_back(e);
        });
        if (ended && r.events.size() != before) std::abort();
        pos += piece.size();
    }
    r.state = reader.state();
    if (reader.framer().scanned() > bytes.size()) std::abort();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t seed = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const Read whole = read(bytes, 0);
    const Read pieces = read(bytes, seed);
    if (!(whole.events == pieces.events) || whole.state != pieces.state) std::abort();
    if (whole.state == penvasto::ChatStreamState::done &&
        (whole.events.empty() || whole.events.back().type != penvasto::ChatEventType::done))
        std::abort();
    return 0;
}
