#include "core/json_read.hpp"

#include <cstdint>
#include <vector>

namespace penvasto {
namespace {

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

// Builds the DOM while noting repeated member names by place.
class DocumentBuilder : public nlohmann::json_sax<Json> {
public:
    explicit DocumentBuilder(JsonDocument& doc) : doc_(doc) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) override {
        stack_.push_back(Frame{Json::object(), child_pointer(), {}, {}});
        return true;
    }
    bool key(string_t& name) override {
        Frame& f = stack_.back();
        if (!f.seen.insert(name).second) doc_.repeated.insert(f.pointer + "/" + escape_pointer_token(name));
        f.pending_key = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        stack_.push_back(Frame{Json::array(), child_pointer(), {}, {}});
        return true;
    }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        error_ = e.what();
        return false;
    }

    const std::string& error() const { return error_; }

private:
    struct Frame {
        Json value;
        std::string pointer;
        std::string pending_key;
        std::set<std::string> seen;
    };

    std::string child_pointer() const {
        if (stack_.empty()) return {};
        const Frame& f = stack_.back();
        if (f.value.is_array()) return f.pointer + "/" + std::to_string(f.value.size());
        return f.pointer + "/" + escape_pointer_token(f.pending_key);
    }

    bool put(Json v) {
        if (stack_.empty()) {
            doc_.value = std::move(v);
            return true;
        }
        Frame& f = stack_.back();
        if (f.value.is_array()) f.value.push_back(std::move(v));
        else f.value[f.pending_key] = std::move(v);
        return true;
    }

    bool close() {
        Json v = std::move(stack_.back().value);
        stack_.pop_back();
        return put(std::move(v));
    }

    JsonDocument& doc_;
    std::vector<Frame> stack_;
    std::string error_;
};

std::string quote_string(const std::string& s) { return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1Fu; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0Fu; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07u; }
        else return false;
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        // overlong forms, surrogates and values past U+10FFFF
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

Expected<JsonDocument, std::string> parse_json_document(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return Unexpected(std::string("expected value at line 1 column 1 (byte-order mark)"));
    JsonDocument doc;
    DocumentBuilder builder(doc);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true, false);
    if (!ok) return Unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    return doc;
}

JsonPlace JsonPlace::member(std::string_view name) const { return {repeated, pointer + "/" + escape_pointer_token(name)}; }
JsonPlace JsonPlace::element(std::size_t index) const { return {repeated, pointer + "/" + std::to_string(index)}; }
bool JsonPlace::is_repeated() const { return repeated != nullptr && repeated->contains(pointer); }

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
