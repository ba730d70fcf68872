#include "api/event_stream.hpp"

#include "api/api_error.hpp"
#include "core/json_read.hpp"

namespace penvasto {

namespace {

// Length of the white-space character at the front of `s`, or 0.
std::size_t space_at_front(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    const unsigned char c = p[0];
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c < 0x80) return 0;
    if (c == 0xC2 && n >= 2 && (p[1] == 0x85 || p[1] == 0xA0)) return 2;
    if (n < 3) return 0;
    const unsigned char b = p[1], d = p[2];
    if (c == 0xE1) return (b == 0x9A && d == 0x80) ? 3 : 0;                       // U+1680
    if (c == 0xE3) return (b == 0x80 && d == 0x80) ? 3 : 0;                       // U+3000
    if (c != 0xE2) return 0;
    if (b == 0x80) return ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) ? 3 : 0;
    if (b == 0x81) return d == 0x9F ? 3 : 0;                                      // U+205F
    return 0;
}

// Length of the white-space character at the end of `s`, or 0. A lead byte is
// never part of an earlier character, so a whole sequence at the end is read
// the same way forwards.
std::size_t space_at_back(std::string_view s) {
    const std::size_t n = s.size();
    const auto c = static_cast<unsigned char>(s[n - 1]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c < 0x80) return 0;
    if (n >= 2 && space_at_front(s.substr(n - 2)) == 2) return 2;
    if (n >= 3 && space_at_front(s.substr(n - 3)) == 3) return 3;
    return 0;
}

}  // namespace

std::string_view trim_unicode_space_slow(std::string_view text) {
    while (!text.empty()) {
        const std::size_t k = space_at_front(text);
        if (k == 0) break;
        text.remove_prefix(k);
    }
    while (!text.empty()) {
        const std::size_t k = space_at_back(text);
        if (k == 0) break;
        text.remove_suffix(k);
    }
    return text;
}

nlohmann::json chat_event_to_json(const ChatEvent& event) {
    switch (event.type) {
    case ChatEventType::delta: return nlohmann::json{{"type", "delta"}, {"text", event.text}};
    case ChatEventType::cut: return nlohmann::json{{"type", "cut"}};
    case ChatEventType::done: break;
    }
    return nlohmann::json{{"type", "done"}};
}

nlohmann::json parse_event_data(std::string_view data) {
    nlohmann::json value = parse_json_or_null(data);
    // Invalid UTF-8 only stops the parse inside a string; U+FFFD lets it through.
    if (value.is_null() && !is_valid_utf8(data)) value = parse_json_or_null(utf8_lossy(data));
    return value;
}

}  // namespace penvasto
