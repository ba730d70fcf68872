/*
 * Turns a failed service reply into an ApiError, with helpers it relies on: repairing a body's
 * bytes to valid UTF-8, and parsing JSON to a null value on failure. An unfinished body becomes
 * empty text, so it parses to null and the stock trouble message and code stand.
 */
#include "api/api_error.hpp"

#include "core/json_read.hpp"

namespace penvasto {

ApiError make_api_error(std::string_view message, std::string_view code) {
    return ApiError{std::string(message), std::string(code)};
}

nlohmann::json api_error_to_json(const ApiError& error) {
    return nlohmann::json{{"code", error.code}, {"message", error.message}};
}

ApiError api_error_from_response(const HttpResponse& response) {
    const std::string text = response.body_complete ? utf8_lossy(response.body) : std::string();
    const nlohmann::json body = parse_json_or_null(text);
    // Message and code fall back independently of each other.
    ApiError error = make_api_error(TROUBLE_MESSAGE, "trouble");
    if (body.is_object()) {
        auto e = body.find("error");
        if (e != body.end() && e->is_object()) {
            auto m = e->find("message");
            if (m != e->end() && m->is_string()) error.message = m->get<std::string>();
            auto c = e->find("code");
            if (c != e->end() && c->is_string()) error.code = c->get<std::string>();
        }
    }
    return error;
}

namespace {

// Length of the valid UTF-8 sequence at `p` (1 to 4), or 0 when the bytes there
// do not start one; `*invalid_len` then holds the maximal invalid subpart.
std::size_t utf8_sequence(const unsigned char* p, std::size_t n, std::size_t* invalid_len) {
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    std::size_t len;
    // Only the second byte gets these narrower bounds: E0 starts at A0, ED stops at 9F, F0 starts
    // at 90 and F4 stops at 8F.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) { len = 3; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    else {
        *invalid_len = 1;
        return 0;
    }
    for (std::size_t i = 1; i < len; ++i) {
        // A byte past the end counts as invalid, so a sequence cut short at the end is one invalid
        // subpart: "E2 82" at the end gives invalid_len 2.
        const unsigned char cc = i < n ? p[i] : 0;
        // For "E2 28", i is 1 and 0x28 fails, so invalid_len is 1 and only E2 is replaced; 0x28 is
        // then read as ASCII.
        const bool ok = i < n && (i == 1 ? (cc >= lo && cc <= hi) : (cc & 0xC0) == 0x80);
        if (!ok) {
            *invalid_len = i;
            return 0;
        }
    }
    return len;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    // Most text is valid: copy it whole.
    std::size_t bad = 0;
    // The first pass only finds the valid prefix; valid text returns in one copy without building
    // anything.
    while (i < n) {
        std::size_t len = utf8_sequence(p + i, n - i, &bad);
        if (len == 0) break;
        i += len;
    }
    if (i == n) return std::string(bytes);
    std::string out(bytes.substr(0, i));
    while (i < n) {
        std::size_t len = utf8_sequence(p + i, n - i, &bad);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // bad is at least 1, so each replacement moves the loop forward.
            i += bad;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

nlohmann::json parse_json_or_null(std::string_view text) {
    auto value = parse_json_value(text);
    if (!value) return nullptr;
    return std::move(*value);
}

}  // namespace penvasto
