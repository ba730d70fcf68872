#include "api/http_reply.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace penvasto {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view trim(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
    return v;
}

// Whether a comma-separated list of tokens holds `token`, in any case.
bool has_token(std::string_view list, std::string_view token) {
    while (true) {
        const std::size_t comma = list.find(',');
        if (iequals(trim(list.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) return false;
        list.remove_prefix(comma + 1);
    }
}

constexpr std::size_t kHeadLimit = 64 * 1024;

// Replies that carry no body whatever their head says.
bool bodiless(std::uint16_t status) { return status == 204 || status == 304; }

}  // namespace

ReplyReader::ReplyReader(GInputStream* in, GCancellable* cancel, std::function<void()> activity)
    : in_(in), cancel_(cancel), activity_(std::move(activity)) {}

bool ReplyReader::line(std::string& out, std::size_t limit) {
    // What has been searched is not searched again: a line that arrives a
    // few bytes at a time would otherwise cost the square of its length.
    std::size_t searched = 0;
    while (true) {
        const std::size_t end = buffer_.find('\n', at_ + searched);
        if (end != std::string::npos) {
            // The same limit however the line arrived.
            if (end - at_ > limit) return false;
            out.assign(buffer_, at_, end - at_);
            if (!out.empty() && out.back() == '\r') out.pop_back();
            at_ = end + 1;
            return true;
        }
        searched = buffer_.size() - at_;
        if (searched > limit || !fill()) return false;
    }
}

std::string_view ReplyReader::some(std::size_t most) {
    if (at_ == buffer_.size() && !fill()) return {};
    const std::size_t n = std::min(most, buffer_.size() - at_);
    std::string_view piece(buffer_.data() + at_, n);
    at_ += n;
    return piece;
}

bool ReplyReader::fill() {
    // A time-out ends the reading however fast bytes keep arriving.
    if (cancel_ != nullptr && g_cancellable_is_cancelled(cancel_)) return false;
    if (at_ == buffer_.size()) {
        buffer_.clear();
        at_ = 0;
    } else if (at_ > 0 && at_ >= buffer_.size() / 2) {
        buffer_.erase(0, at_);
        at_ = 0;
    }
    std::array<char, 16384> chunk;
    const gssize n = g_input_stream_read(in_, chunk.data(), chunk.size(), cancel_, nullptr);
    if (n <= 0) {
        ended_ = n == 0;
        return false;
    }
    activity_();
    buffer_.append(chunk.data(), static_cast<std::size_t>(n));
    return true;
}


// The final head of a reply (informational ones skipped), or nothing.
std::optional<ReplyHead> read_head(ReplyReader& reader) {
    std::string line;
    for (int block = 0; block < 16; ++block) {
        if (!reader.line(line, kHeadLimit)) return std::nullopt;
        // "HTTP/1.1 200 OK": a three-digit status, then a space or the end.
        if (line.size() < 12 || !line.starts_with("HTTP/1.") || !g_ascii_isdigit(line[7]) || line[8] != ' ' ||
            (line.size() > 12 && line[12] != ' '))
            return std::nullopt;
        ReplyHead head;
        const bool http10 = line[7] == '0';
        unsigned status = 0;
        const auto [end, ec] = std::from_chars(line.data() + 9, line.data() + 12, status);
        if (ec != std::errc() || end != line.data() + 12 || status < 100 || status > 999) return std::nullopt;
        head.status = static_cast<std::uint16_t>(status);
        bool conflicting = false;
        bool encoded = false;
        bool close = false;
        bool keep_alive = false;
        std::size_t size = 0;
        while (true) {
            if (!reader.line(line, kHeadLimit)) return std::nullopt;
            size += line.size() + 2;
            if (size > kHeadLimit) return std::nullopt;
            if (line.empty()) break;
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos || line[0] == ' ' || line[0] == '\t') continue;
            const std::string_view name = trim(std::string_view(line).substr(0, colon));
            const std::string_view value = trim(std::string_view(line).substr(colon + 1));
            if (iequals(name, "transfer-encoding")) {
                // Only the last coding frames the body.
                const std::size_t comma = value.rfind(',');
                encoded = true;
                head.chunked = iequals(trim(comma == std::string_view::npos ? value : value.substr(comma + 1)), "chunked");
            } else if (iequals(name, "content-length")) {
                std::uint64_t n = 0;
                const auto [p, e] = std::from_chars(value.data(), value.data() + value.size(), n);
                if (e != std::errc() || p != value.data() + value.size() || (head.length && *head.length != n))
                    conflicting = true;
                head.length = n;
            } else if (iequals(name, "connection")) {
                close = close || has_token(value, "close");
                keep_alive = keep_alive || has_token(value, "keep-alive");
            }
        }
        if (head.status >= 100 && head.status < 200) {
            if (head.status == 101) return std::nullopt;
            continue;
        }
        // A transfer coding overrides any length; without one, two lengths
        // leave the body's end unknown.
        if (encoded) head.length.reset();
        else if (conflicting) return std::nullopt;
        head.keep_alive = !close && (!http10 || keep_alive);
        // A body that only the connection's end ends leaves nothing to reuse.
        if (!head.chunked && !head.length && !bodiless(head.status)) head.keep_alive = false;
        return head;
    }
    return std::nullopt;
}

// Hands the body to `deliver` piece by piece, as its framing says.
BodyEnd read_body(ReplyReader& reader, const ReplyHead& head, const std::function<bool(std::string_view)>& deliver) {
    const auto exactly = [&](std::uint64_t left) {
        while (left > 0) {
            const std::string_view piece = reader.some(static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 20)));
            if (piece.empty()) return BodyEnd::cut;
            left -= piece.size();
            if (!deliver(piece)) return BodyEnd::stopped;
        }
        return BodyEnd::complete;
    };
    if (bodiless(head.status)) return BodyEnd::complete;
    if (head.chunked) {
        std::string line;
        while (true) {
            if (!reader.line(line, 1024)) return BodyEnd::cut;
            const std::string_view size_text = trim(std::string_view(line).substr(0, line.find(';')));
            std::uint64_t size = 0;
            const auto [p, e] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
            if (size_text.empty() || e != std::errc() || p != size_text.data() + size_text.size()) return BodyEnd::cut;
            if (size == 0) break;
            if (BodyEnd end = exactly(size); end != BodyEnd::complete) return end;
            if (!reader.line(line, 2) || !line.empty()) return BodyEnd::cut;
        }
        // Trailer fields, up to the blank line.
        for (std::size_t size = 0; reader.line(line, kHeadLimit); size += line.size()) {
            if (line.empty()) return BodyEnd::complete;
            if (size > kHeadLimit) return BodyEnd::cut;
        }
        return BodyEnd::cut;
    }
    if (head.length) return exactly(*head.length);
    // No framing: the body runs to the end of the connection.
    while (true) {
        const std::string_view piece = reader.some(1 << 20);
        if (piece.empty()) return reader.ended() ? BodyEnd::complete : BodyEnd::cut;
        if (!deliver(piece)) return BodyEnd::stopped;
    }
}

}  // namespace penvasto
