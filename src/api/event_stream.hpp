#pragma once
// The reader of the chat answer's event stream: bytes in, in pieces of any
// size; lines out, with the data of each "data:" line; chat events out.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace penvasto {

// Unicode White_Space removed from both ends; the bytes need not be valid
// UTF-8 (a broken sequence is never white space).
std::string_view trim_unicode_space_slow(std::string_view text);

inline bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

inline std::string_view trim_unicode_space(std::string_view text) {
    // ASCII ends are the rule; other bytes at an end take the full check.
    while (!text.empty() && is_ascii_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    if (!text.empty() && (static_cast<unsigned char>(text.front()) >= 0x80 || static_cast<unsigned char>(text.back()) >= 0x80))
        return trim_unicode_space_slow(text);
    return text;
}

// The trimmed data of one line when it is a "data:" line; absent otherwise.
inline std::optional<std::string_view> data_of_line(std::string_view line) {
    const std::string_view t = trim_unicode_space(line);
    if (t.size() < 5 || std::memcmp(t.data(), "data:", 5) != 0) return std::nullopt;
    return trim_unicode_space(t.substr(5));
}

// Splits a byte stream into lines. Bytes after the last line feed wait for the
// next piece, so a line or a UTF-8 character split across pieces is joined
// before it is read. Each byte is looked at once for the line end, whatever
// the piece sizes: a piece is searched, never the bytes already waiting.
class EventLineFramer {
public:
    // The longest line kept, its line feed included: far above any real
    // event. A longer one ends the stream rather than growing the buffer.
    static constexpr std::size_t kDefaultMaxLine = std::size_t{1} << 20;

    explicit EventLineFramer(std::size_t max_line = kDefaultMaxLine) : max_line_(max_line) {}

    // Hands the data of each complete "data:" line to `on_data`, in order, and
    // stops (returning false) as soon as `on_data` returns false or a line
    // runs past the limit.
    template <class OnData> bool feed(std::string_view piece, OnData&& on_data) {
        if (overlong_) return false;
        std::size_t pos = 0;
        if (!pending_.empty()) {
            const void* nl = std::memchr(piece.data(), '\n', piece.size());
            const std::size_t take =
                nl == nullptr ? piece.size() : static_cast<std::size_t>(static_cast<const char*>(nl) - piece.data()) + 1;
            if (take > max_line_ - pending_.size()) return overflow();
            scanned_ += take;
            pending_.append(piece.data(), take);
            if (nl == nullptr) return true;
            pos = take;
            const bool go_on = line(pending_, on_data);
            pending_.clear();
            if (!go_on) return false;
        }
        while (pos < piece.size()) {
            const char* start = piece.data() + pos;
            const std::size_t left = piece.size() - pos;
            const void* nl = std::memchr(start, '\n', left);
            if (nl == nullptr) {
                if (left > max_line_) return overflow();
                scanned_ += left;
                pending_.append(start, left);
                return true;
            }
            const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1;
            if (len > max_line_) return overflow();
            scanned_ += len;
            if (!line(std::string_view(start, len), on_data)) return false;
            pos += len;
        }
        return true;
    }

    // Bytes looked at for line ends so far.
    std::uint64_t scanned() const { return scanned_; }
    std::size_t pending() const { return pending_.size(); }
    // A line ran past the limit; nothing more is read.
    bool overlong() const { return overlong_; }

private:
    bool overflow() {
        overlong_ = true;
        pending_.clear();
        pending_.shrink_to_fit();
        return false;
    }

    template <class OnData> static bool line(std::string_view text, OnData& on_data) {
        // Blank lines separate events: half of all lines.
        if (text.size() <= 2 && (text[0] == '\n' || text[0] == '\r')) return true;
        auto data = data_of_line(text);
        return !data || on_data(*data);
    }

    std::size_t max_line_;
    std::string pending_;
    std::uint64_t scanned_ = 0;
    bool overlong_ = false;
};

enum class ChatEventType { delta, cut, done };

struct ChatEvent {
    ChatEventType type = ChatEventType::done;
    std::string text;  // the piece of the answer, for a delta
    bool operator==(const ChatEvent&) const = default;
};

// {"type":"delta","text":…}, {"type":"cut"} or {"type":"done"}.
nlohmann::json chat_event_to_json(const ChatEvent& event);

// overlong: an event line past the framer's limit, a stream that cannot be read.
enum class ChatStreamState { reading, done, trouble, overlong };

// What one line's data says, as events through `emit`.
template <class Emit> ChatStreamState read_chat_data(std::string_view data, Emit&& emit);

class ChatStreamReader {
public:
    explicit ChatStreamReader(std::size_t max_line = EventLineFramer::kDefaultMaxLine) : framer_(max_line) {}

    // Reads one piece of the body. Events go to `emit` in the order of the
    // lines; after "[DONE]" or an "error" member the rest is not read.
    template <class Emit> ChatStreamState feed(std::string_view piece, Emit&& emit) {
        if (state_ != ChatStreamState::reading) return state_;
        framer_.feed(piece, [&](std::string_view data) {
            state_ = read_chat_data(data, emit);
            return state_ == ChatStreamState::reading;
        });
        if (framer_.overlong()) state_ = ChatStreamState::overlong;
        return state_;
    }
    ChatStreamState state() const { return state_; }
    const EventLineFramer& framer() const { return framer_; }

private:
    EventLineFramer framer_;
    ChatStreamState state_ = ChatStreamState::reading;
};

// The parsed event data; null when it is not JSON.
nlohmann::json parse_event_data(std::string_view data);

template <class Emit> ChatStreamState read_chat_data(std::string_view data, Emit&& emit) {
    if (data == "[DONE]") {
        emit(ChatEvent{ChatEventType::done, {}});
        return ChatStreamState::done;
    }
    const nlohmann::json value = parse_event_data(data);
    if (!value.is_object()) return ChatStreamState::reading;
    if (value.contains("error")) return ChatStreamState::trouble;
    auto choices = value.find("choices");
    if (choices == value.end() || !choices->is_array() || choices->empty()) return ChatStreamState::reading;
    const nlohmann::json& first = choices->front();
    if (!first.is_object()) return ChatStreamState::reading;
    if (auto delta = first.find("delta"); delta != first.end() && delta->is_object()) {
        if (auto content = delta->find("content"); content != delta->end() && content->is_string()) {
            const auto& text = content->get_ref<const std::string&>();
            if (!text.empty()) emit(ChatEvent{ChatEventType::delta, text});
        }
    }
    if (auto reason = first.find("finish_reason"); reason != first.end() && reason->is_string() &&
                                                   reason->get_ref<const std::string&>() == "length")
        emit(ChatEvent{ChatEventType::cut, {}});
    return ChatStreamState::reading;
}

}  // namespace penvasto
