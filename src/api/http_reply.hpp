#pragma once
// Reading an HTTP/1.1 reply off a stream: its final head, then its body as
// the head frames it (chunked, a length, or up to the end of the stream).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gio/gio.h>

namespace penvasto {

class ReplyReader {
public:
    // `activity` runs whenever bytes arrive.
    ReplyReader(GInputStream* in, GCancellable* cancel, std::function<void()> activity);

    // One line without its line end; false at the end of the stream, on an
    // error, or past `limit` bytes.
    bool line(std::string& out, std::size_t limit);
    // Up to `most` bytes of what has arrived, waiting for some if none has;
    // empty at the end of the stream or on an error.
    std::string_view some(std::size_t most);

    bool ended() const { return ended_; }
    bool drained() const { return at_ == buffer_.size(); }

private:
    bool fill();

    GInputStream* in_;
    GCancellable* cancel_;
    std::function<void()> activity_;
    std::string buffer_;
    std::size_t at_ = 0;
    bool ended_ = false;
};

struct ReplyHead {
    std::uint16_t status = 0;
    bool chunked = false;
    std::optional<std::uint64_t> length;
    bool keep_alive = true;
};

// The final head of a reply, informational ones skipped; nothing for a
// malformed, oversized or cut head.
std::optional<ReplyHead> read_head(ReplyReader& reader);

enum class BodyEnd { complete, cut, stopped };

// Hands the body to `deliver` piece by piece; `deliver` returning false stops.
BodyEnd read_body(ReplyReader& reader, const ReplyHead& head, const std::function<bool(std::string_view)>& deliver);

}  // namespace penvasto
