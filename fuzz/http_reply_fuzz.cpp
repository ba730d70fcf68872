// A service reply's head and body from arbitrary bytes in arbitrary pieces:
// never a crash, the same reading whatever the split, never more body than
// bytes, and a body framed by a length that ends complete has that length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "api/http_reply.hpp"
#include "fakes/drip_input_stream.hpp"

namespace {

struct Read {
    std::optional<penvasto::ReplyHead> head;
    penvasto::BodyEnd end = penvasto::BodyEnd::cut;
    std::string body;
};

Read read(std::string_view bytes, std::size_t step) {
    GInputStream* in = penvasto::testing::memory_stream(bytes, step);
    penvasto::ReplyReader reader(in, nullptr, [] {});
    Read r;
    r.head = penvasto::read_head(reader);
    if (r.head) r.end = penvasto::read_body(reader, *r.head, [&](std::string_view piece) {
        r.body.append(piece);
        return true;
    });
    g_object_unref(in);
    return r;
}

bool same(const Read& a, const Read& b) {
    if (a.head.has_value() != b.head.has_value()) return false;
    if (!a.head) return true;
    return a.head->status == b.head->status && a.head->chunked == b.head->chunked && a.head->length == b.head->length &&
           a.head->keep_alive == b.head->keep_alive && a.end == b.end && a.body == b.body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t step = data[0] % 32 + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const Read whole = read(bytes, 0);
    if (!same(whole, read(bytes, step))) std::abort();
    if (!whole.head) return 0;
    if (whole.body.size() > bytes.size()) std::abort();
    const penvasto::ReplyHead& head = *whole.head;
    if (head.status < 200 || head.status > 999) std::abort();
    if (head.chunked && head.length) std::abort();
    if ((head.status == 204 || head.status == 304) && !whole.body.empty()) std::abort();
    if (head.length && whole.end == penvasto::BodyEnd::complete && head.status != 204 && head.status != 304 &&
        whole.body.size() != *head.length)
        std::abort();
    // Reuse needs a body whose end the bytes themselves mark.
    if (head.keep_alive && !head.chunked && !head.length && head.status != 204 && head.status != 304) std::abort();
    return 0;
}
