/*
 * Reads JSON text into a Json DOM with a recursive Reader that walks the text once. Members go
 * through read_value when built and through skip_value when a filter drops them. The caller's
 * member filter sees the steps down to each object member. When a set is given, each name repeated
 * within one object is recorded there as a JSON pointer, and JsonPlace later looks it up with
 * pointers built the same way. Failures give one message with a line and column, and the helpers
 * at the end phrase type, field and length errors.
 */
#include "core/json_read.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace penvasto {
namespace {

// JSON Pointer escaping in one pass: '~' becomes "~0" and '/' becomes "~1", so "a/b" becomes
// "a~1b".
std::string escape_pointer_token(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

// Length of the valid UTF-8 sequence at the front of `p` (2 to 4 bytes, the
// first at least 0x80), or 0.
std::size_t utf8_sequence_length(const unsigned char* p, std::size_t n) {
    const unsigned char c = p[0];
    std::size_t len;
    std::uint32_t cp;
    // Lone continuation bytes 80 to BF are refused at once. So are C0, C1 and F5 to FF, which can
    // only begin overlong or out-of-range forms.
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1Fu; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0Fu; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07u; }
    else return 0;
    if (n < len) return 0;
    // Each continuation byte must be 10xxxxxx and adds six bits. e.g. E0 80 80 decodes to 0 and is
    // refused as overlong, and ED A0 80 decodes to U+D800 and is refused as a surrogate.
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char cc = p[k];
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3Fu);
    }
    // overlong forms, surrogates and values past U+10FFFF
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Either case is accepted; -1 marks a non-hex character.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A recursive-descent reader over the whole text. Every value is either read
// (into a DOM) or skipped by the grammar alone; the recursion is bounded by
// kJsonMaxDepth. Repeated members are recorded by JSON pointer, built from one
// path text that grows and shrinks with the descent.
class Reader {
public:
    // The filter and the repeat set may both be null, as parse_json_value passes them.
    Reader(std::string_view text, const JsonMemberFilter* keep, std::set<std::string>* repeated,
           LoneSurrogates lone = LoneSurrogates::refuse)
        : text_(text), keep_(keep), repeated_(repeated), mend_(lone == LoneSurrogates::mend) {}

    // Blanks may surround the single value; anything after it is refused.
    Expected<Json, std::string> document() {
        Json value;
        skip_blanks();
        if (!read_value(value)) return Unexpected(error_);
        skip_blanks();
        if (pos_ != text_.size()) {
            fail("trailing characters");
            return Unexpected(error_);
        }
        return value;
    }

private:
    // Always returns false, so callers write return fail(...). Line and column are found by
    // scanning up to pos_, with columns counted in bytes from 1.
    bool fail(std::string_view what) {
        std::size_t line = 1, column = 1;
        for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        error_ = std::string(what) + " at line " + std::to_string(line) + " column " + std::to_string(column);
        return false;
    }

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    // Only the four JSON blanks are skipped; comments are not.
    void skip_blanks() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    // depth_ counts the open arrays and objects and is lowered as each one closes. A failure
    // leaves it raised, but the whole parse ends then.
    bool enter() {
        if (depth_ == kJsonMaxDepth) return fail("nesting deeper than " + std::to_string(kJsonMaxDepth) + " levels");
        ++depth_;
        return true;
    }

    // substr stops at the text's end, so a cut-off "tru" compares unequal and fails.
    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return fail("expected value");
        pos_ += word.size();
        return true;
    }

    // Any other first byte goes to read_number, which reports "expected value" when no digit
    // follows.
    bool read_value(Json& out) {
        if (at_end()) return fail("expected value");
        switch (peek()) {
        case '{': return read_object(&out);
        case '[': return read_array(&out);
        case '"': {
            std::string text;
            if (!read_string(&text)) return false;
            out = std::move(text);
            return true;
        }
        case 't': out = true; return literal("true");
        case 'f': out = false; return literal("false");
        case 'n': out = nullptr; return literal("null");
        default: return read_number(&out);
        }
    }

    // Same dispatch as read_value without building anything; used for members the filter drops.
    bool skip_value() {
        if (at_end()) return fail("expected value");
        switch (peek()) {
        case '{': return read_object(nullptr);
        case '[': return read_array(nullptr);
        case '"': return read_string(nullptr);
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: return read_number(nullptr);
        }
    }

    // `out` null: by the grammar only.
    bool read_array(Json* out) {
        if (!enter()) return false;
        ++pos_;
        if (out) *out = Json::array();
        skip_blanks();
        // The empty array is handled before the loop. After that every comma needs a value, so in
        // "[1,]" the ']' fails as "expected value".
        if (!at_end() && peek() == ']') {
            ++pos_;
            --depth_;
            return true;
        }
        for (std::size_t index = 0;; ++index) {
            skip_blanks();
            bool ok;
            if (out) {
                // The index step is for the filter of members deeper down. path_ grows only when
                // repeats are recorded, since only note_repeated reads it.
                const std::size_t mark = path_.size();
                steps_.push_back(JsonStep{{}, index, false});
                if (repeated_) path_ += "/" + std::to_string(index);
                Json element;
                ok = read_value(element);
                if (ok) out->push_back(std::move(element));
                steps_.pop_back();
                // Cutting back to the mark removes this element's suffix, whatever deeper members
                // appended meanwhile.
                path_.resize(mark);
            } else {
                ok = skip_value();
            }
            if (!ok) return false;
            skip_blanks();
            if (at_end()) return fail("EOF while parsing a list");
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') break;
            return fail("expected `,` or `]`");
        }
        ++pos_;
        --depth_;
        return true;
    }

    bool read_object(Json* out) {
        if (!enter()) return false;
        ++pos_;
        if (out) *out = Json::object();
        skip_blanks();
        if (!at_end() && peek() == '}') {
            ++pos_;
            --depth_;
            return true;
        }
        for (;;) {
            skip_blanks();
            if (at_end() || peek() != '"') return fail("key must be a string");
            std::string name;
            // A skipped object's names are checked as strings but not kept.
            if (!read_string(out ? &name : nullptr)) return false;
            skip_blanks();
            if (at_end() || peek() != ':') return fail("expected `:`");
            ++pos_;
            skip_blanks();
            if (!(out ? read_member(*out, std::move(name)) : skip_value())) return false;
            skip_blanks();
            if (at_end()) return fail("EOF while parsing an object");
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == '}') break;
            return fail("expected `,` or `}`");
        }
        ++pos_;
        --depth_;
        return true;
    }

    bool read_member(Json& object, std::string name) {
        steps_.push_back(JsonStep{name, 0, true});
        // No filter, or an empty one, keeps every member. Otherwise the filter is asked with the
        // steps down to and including this member.
        const bool keep = keep_ == nullptr || !*keep_ || (*keep_)(steps_);
        bool ok;
        if (!keep) {
            ok = skip_value();
        } else {
            const std::size_t mark = path_.size();
            if (repeated_) path_ += "/" + escape_pointer_token(name);
            // A repeated name finds its slot taken (fresh is false) and is read into it again.
            // Every read_value branch assigns the whole value, so the last occurrence wins.
            auto [slot, fresh] = object.emplace(std::move(name), nullptr);
            // Steps hold views: point the last one at the name now in the map.
            steps_.back().name = slot.key();
            // Without a set to record into, repeats pass silently.
            ok = fresh || !repeated_ || note_repeated();
            ok = ok && read_value(slot.value());
            path_.resize(mark);
        }
        steps_.pop_back();
        return ok;
    }

    // The member at `path_` occurred before: its last value is the one kept,
    // so what was recorded inside the earlier one no longer applies. Each
    // record holds the whole way to its member, so the records together may
    // hold only a few times the text: past that the text is refused.
    bool note_repeated() {
        // e.g. with "/a/b" recorded inside the first "a", a second "a" erases it and records "/a".
        // The set is ordered, so everything under "/a/" is one run from lower_bound.
        const std::string inside = path_ + "/";
        for (auto it = repeated_->lower_bound(inside); it != repeated_->end() && it->starts_with(inside);)
            it = repeated_->erase(it);
        if (repeated_->contains(path_)) return true;
        // recorded_ is never lowered on erasure, so repeating the same names over and over still
        // reaches the limit. A 1000-byte text allows 8096 bytes of pointers.
        recorded_ += path_.size();
        if (recorded_ > 4 * text_.size() + 4096) return fail("too many repeated members");
        repeated_->insert(path_);
        return true;
    }

    // Called at the opening quote; with out null the string is checked but nothing is kept.
    bool read_string(std::string* out) {
        ++pos_;
        const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
        const std::size_t n = text_.size();
        for (;;) {
            // Plain bytes run by in one piece.
            const std::size_t run = pos_;
            while (pos_ < n) {
                const unsigned char c = bytes[pos_];
                // A run stops at the closing quote, a backslash or a raw control byte. Each byte
                // from 0x80 up must start a whole valid UTF-8 sequence.
                if (c == '"' || c == '\\' || c < 0x20) break;
                if (c < 0x80) {
                    ++pos_;
                    continue;
                }
                const std::size_t len = utf8_sequence_length(bytes + pos_, n - pos_);
                if (len == 0) return fail("invalid UTF-8 in a string");
                pos_ += len;
            }
            if (out) out->append(text_.data() + run, pos_ - run);
            if (pos_ >= n) return fail("EOF while parsing a string");
            const unsigned char c = bytes[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) return fail("control character in a string");
            ++pos_;
            if (!read_escape(out)) return false;
        }
    }

    bool read_hex4(std::uint32_t& value) {
        // pos_ never passes the end, so this cannot wrap; fewer than four bytes left means the
        // string was cut off.
        if (text_.size() - pos_ < 4) return fail("EOF while parsing a string");
        value = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = hex_digit(text_[pos_ + static_cast<std::size_t>(k)]);
            if (d < 0) return fail("invalid escape");
            value = (value << 4) | static_cast<std::uint32_t>(d);
        }
        pos_ += 4;
        return true;
    }

    // After the backslash.
    bool read_escape(std::string* out) {
        if (at_end()) return fail("EOF while parsing a string");
        // On an unknown escape pos_ steps back, so the error's column points at the escape letter.
        const char e = text_[pos_++];
        char plain = 0;
        switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': break;
        default: --pos_; return fail("invalid escape");
        }
        if (plain != 0) {
            if (out) *out += plain;
            return true;
        }
        std::uint32_t unit = 0;
        if (!read_hex4(unit)) return false;
        // Skipped text need not become characters: any escape is grammar.
        if (!out) return true;
        constexpr std::uint32_t kReplacement = 0xFFFD;
        // A low surrogate with no high one before it is refused, or becomes U+FFFD when mending.
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (!mend_) return fail("lone trailing surrogate in hex escape");
            unit = kReplacement;
        } else if (unit >= 0xD800 && unit <= 0xDBFF) {
            const std::size_t next = pos_;
            std::uint32_t low = 0;
            if (text_.substr(pos_, 2) == "\\u") {
                pos_ += 2;
                // A malformed second escape fails the parse even when mending.
                if (!read_hex4(low)) return false;
            }
            if (low >= 0xDC00 && low <= 0xDFFF) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            } else {
                if (!mend_) return fail("lone leading surrogate in hex escape");
                // The escape after it is read on its own: it may begin a pair itself.
                pos_ = next;
                unit = kReplacement;
            }
        }
        append_utf8(*out, unit);
        return true;
    }

    // Follows the JSON number grammar. "-01" stops after the zero, and the caller then fails on
    // the '1'. "+1" and ".5" fail as "expected value", while "1." and "1e" fail as "invalid
    // number".
    bool read_number(Json* out) {
        const std::size_t start = pos_;
        const std::size_t n = text_.size();
        auto digits = [&] {
            const std::size_t from = pos_;
            while (pos_ < n && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
            return pos_ - from;
        };
        const bool negative = pos_ < n && text_[pos_] == '-';
        if (negative) ++pos_;
        if (pos_ >= n || text_[pos_] < '0' || text_[pos_] > '9') return fail("expected value");
        if (text_[pos_] == '0') ++pos_;
        else digits();
        bool integer = true;
        if (pos_ < n && text_[pos_] == '.') {
            integer = false;
            ++pos_;
            if (digits() == 0) return fail("invalid number");
        }
        if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            integer = false;
            ++pos_;
            if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (digits() == 0) return fail("invalid number");
        }
        // Skipped numbers are checked but not converted.
        if (!out) return true;
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        // Integers without a fraction or exponent keep exact 64-bit values, signed when negative.
        // One out of range, such as 18446744073709551616, falls through to a double.
        if (integer) {
            if (negative) {
                std::int64_t v = 0;
                if (std::from_chars(first, last, v).ec == std::errc()) {
                    *out = v;
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                if (std::from_chars(first, last, v).ec == std::errc()) {
                    *out = v;
                    return true;
                }
            }
        }
        double v = 0;
        const auto r = std::from_chars(first, last, v);
        // e.g. "1e-400" reads as 0.0 and "-1e-400" as -0.0, while "1e400" is refused.
        if (r.ec == std::errc::result_out_of_range) {
            // Too small to hold is zero; too large is refused.
            if (magnitude_above_one(std::string_view(first, static_cast<std::size_t>(last - first))))
                return fail("number out of range");
            v = negative ? -0.0 : 0.0;
        } else if (r.ec != std::errc()) {
            return fail("invalid number");
        }
        *out = v;
        return true;
    }

    // Whether a number that does not fit a double lies above one in size: its
    // decimal exponent, counted from the first non-zero digit, is positive.
    static bool magnitude_above_one(std::string_view number) {
        // e.g. in "0.00123e3" the whole part is zero and the first non-zero fraction digit is at
        // index 2, so place is -2; plus the exponent 3 this gives 1, which is above one. "12.5e-3"
        // gives 2 - 3 = -1. An all-zero mantissa is never above one.
        if (number.starts_with('-')) number.remove_prefix(1);
        const std::size_t e = number.find_first_of("eE");
        const std::string_view mantissa = number.substr(0, e);
        long long exponent = 0;
        if (e != std::string_view::npos) {
            std::string_view ex = number.substr(e + 1);
            const bool minus = ex.starts_with('-');
            if (ex.starts_with('-') || ex.starts_with('+')) ex.remove_prefix(1);
            // Exponents past a billion decide the side on their own.
            long long value = 0;
            // Clamping keeps value * 10 from overflowing on an exponent with many digits.
            for (char c : ex) value = std::min<long long>(value * 10 + (c - '0'), 1'000'000'000LL);
            exponent = minus ? -value : value;
        }
        const std::size_t dot = mantissa.find('.');
        const std::string_view whole = mantissa.substr(0, dot);
        long long place;
        if (whole.find_first_not_of('0') != std::string_view::npos) {
            place = static_cast<long long>(whole.size() - whole.find_first_not_of('0'));
        } else {
            const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
            const std::size_t first = fraction.find_first_not_of('0');
            if (first == std::string_view::npos) return false;
            place = -static_cast<long long>(first);
        }
        return place + exponent > 0;
    }

    std::string_view text_;
    // Null when parse_json_value reads without a filter.
    const JsonMemberFilter* keep_;
    // Null when repeats are not recorded; then path_ stays empty.
    std::set<std::string>* repeated_;
    bool mend_ = false;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    // Bytes of pointers recorded so far, checked against the limit in note_repeated.
    std::size_t recorded_ = 0;
    // The steps from the root to the current value, handed to the filter.
    std::vector<JsonStep> steps_;
    std::string path_;
    std::string error_;
};

// The replace handler turns invalid UTF-8 into U+FFFD instead of throwing, so any string can be
// quoted in a message.
std::string quote_string(const std::string& s) { return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// Same rules as inside the reader's strings: ASCII bytes pass, and every other byte must start a
// complete, shortest-form, non-surrogate sequence up to U+10FFFF.
bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = utf8_sequence_length(p + i, n - i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

Expected<JsonDocument, std::string> parse_json_document(std::string_view text, const JsonMemberFilter& keep,
                                                       LoneSurrogates lone) {
    // The reader records repeats straight into doc.repeated; on failure the partial document is
    // dropped.
    JsonDocument doc;
    Reader reader(text, &keep, &doc.repeated, lone);
    auto value = reader.document();
    if (!value) return Unexpected(std::move(value).error());
    doc.value = std::move(*value);
    return doc;
}

// No filter and no repeat records, and lone surrogates are refused.
Expected<Json, std::string> parse_json_value(std::string_view text) { return Reader(text, nullptr, nullptr).document(); }

// Pointers use the reader's escaping, so is_repeated finds what the reader recorded: member "a/b"
// of the root is "/a~1b".
JsonPlace JsonPlace::member(std::string_view name) const { return {repeated, pointer + "/" + escape_pointer_token(name)}; }
JsonPlace JsonPlace::element(std::size_t index) const { return {repeated, pointer + "/" + std::to_string(index)}; }
// Without a recorded set, nothing counts as repeated.
bool JsonPlace::is_repeated() const { return repeated != nullptr && repeated->contains(pointer); }

// Names a value for error messages: strings are quoted in JSON form, and floats are shown as the
// DOM dumps them.
std::string describe_json_value(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + quote_string(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
    }
    return "unknown value";
}

// e.g. a 5 where a boolean was wanted gives "invalid type: integer `5`, expected a boolean".
std::string invalid_type(const Json& found, std::string_view expected) {
    return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}
std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }
std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }
std::string invalid_length(std::size_t found, std::string_view expected) {
    return "invalid length " + std::to_string(found) + ", expected " + std::string(expected);
}

Expected<bool, std::string> read_json_bool(const Json& value) {
    if (!value.is_boolean()) return Unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Expected<std::string, std::string> read_json_string(const Json& value) {
    if (!value.is_string()) return Unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

}  // namespace penvasto
