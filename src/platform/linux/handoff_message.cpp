#include "platform/linux/handoff_message.hpp"

namespace penvasto::platform::linux_desktop {
namespace {

void put_u32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

std::uint32_t get_u32(std::string_view in, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(in[at + i]);
    return v;
}

void put_string(std::string& out, std::string_view s) {
    put_u32(out, static_cast<std::uint32_t>(s.size()));
    out.append(s);
}

// Reads fields off a body, refusing anything that runs past its end.
class Cursor {
public:
    explicit Cursor(std::string_view body) : body_(body) {}
    bool u32(std::uint32_t& v) {
        if (body_.size() - at_ < 4) return false;
        v = get_u32(body_, at_);
        at_ += 4;
        return true;
    }
    bool string(std::string& s) {
        std::uint32_t n = 0;
        if (!u32(n) || body_.size() - at_ < n) return false;
        s.assign(body_.substr(at_, n));
        at_ += n;
        return true;
    }
    bool at_end() const { return at_ == body_.size(); }

private:
    std::string_view body_;
    std::size_t at_ = 0;
};

Unexpected<std::string> refused(std::string_view why) { return Unexpected("hand-off message refused: " + std::string(why)); }

Expected<std::size_t, std::string> announced_body(std::string_view header) {
    const std::size_t body = get_u32(header, 0);
    if (body > kMaxHandOffBody)
        return refused("it announces " + std::to_string(body) + " bytes, more than the limit of " +
                       std::to_string(kMaxHandOffBody));
    return body;
}

Expected<HandOff, std::string> decode_body(std::string_view body) {
    Cursor in(body);
    std::uint32_t count = 0;
    if (!in.u32(count)) return refused("truncated");
    if (count == 0) return refused("no program path");
    if (count > kMaxHandOffArgs) return refused("too many arguments (" + std::to_string(count) + ")");
    HandOff out;
    out.args.resize(count);
    for (auto& arg : out.args) {
        if (!in.string(arg)) return refused("truncated");
        if (arg.find('\0') != std::string::npos) return refused("an argument holds a NUL byte");
    }
    if (!in.string(out.cwd)) return refused("truncated");
    if (!in.at_end()) return refused("bytes after the working folder");
    if (out.cwd.empty() || out.cwd.front() != '/' || out.cwd.find('\0') != std::string::npos)
        return refused("the working folder is not an absolute path");
    return out;
}

}  // namespace

Expected<std::string, std::string> encode_handoff(const HandOff& handoff) {
    if (handoff.args.empty()) return refused("no program path");
    if (handoff.args.size() > kMaxHandOffArgs) return refused("too many arguments (" + std::to_string(handoff.args.size()) + ")");
    std::string body;
    put_u32(body, static_cast<std::uint32_t>(handoff.args.size()));
    for (const auto& arg : handoff.args) {
        if (arg.size() > kMaxHandOffBody) return refused("the arguments are too long");
        put_string(body, arg);
    }
    if (handoff.cwd.size() > kMaxHandOffBody) return refused("the working folder is too long");
    put_string(body, handoff.cwd);
    if (body.size() > kMaxHandOffBody) return refused("the arguments are too long");
    // The writer keeps the reader's rules, so a message it makes is never refused.
    if (auto checked = decode_body(body); !checked) return Unexpected(checked.error());
    std::string message;
    put_u32(message, static_cast<std::uint32_t>(body.size()));
    return message + body;
}

Expected<HandOff, std::string> decode_handoff(std::string_view message) {
    HandOffReader reader;
    reader.feed(message);
    if (reader.finish() != HandOffReader::State::complete) return Unexpected(reader.error());
    return reader.message();
}

HandOffReader::State HandOffReader::refuse(std::string error) {
    error_ = std::move(error);
    buffer_.clear();
    return state_ = State::refused;
}

HandOffReader::State HandOffReader::feed(std::string_view bytes) {
    if (state_ == State::complete && !bytes.empty()) return refuse("hand-off message refused: bytes after the message");
    if (state_ != State::reading) return state_;
    if (expected_ == 0) {
        const std::size_t take = std::min(bytes.size(), kHandOffHeaderBytes - buffer_.size());
        buffer_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (buffer_.size() < kHandOffHeaderBytes) return state_;
        auto body = announced_body(buffer_);
        if (!body) return refuse(body.error());
        expected_ = kHandOffHeaderBytes + *body;
    }
    if (bytes.size() > expected_ - buffer_.size()) return refuse("hand-off message refused: bytes after the message");
    buffer_.append(bytes);
    if (buffer_.size() < expected_) return state_;
    auto decoded = decode_body(std::string_view(buffer_).substr(kHandOffHeaderBytes));
    if (!decoded) return refuse(decoded.error());
    message_ = std::move(*decoded);
    buffer_.clear();
    return state_ = State::complete;
}

HandOffReader::State HandOffReader::finish() {
    if (state_ == State::reading) return refuse("hand-off message refused: truncated");
    return state_;
}

}  // namespace penvasto::platform::linux_desktop
