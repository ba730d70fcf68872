#pragma once
// Strict JSON reading with the error texts our readers share: the type found
// and the type expected, missing and repeated members, arrays of the wrong
// length. Repeated member names are remembered by place, since a DOM keeps
// only one of them (the last) and some readers must refuse a repeated known
// member.
//
// The reader takes the whole text, NUL bytes included, refuses nesting deeper
// than kJsonMaxDepth, and costs time and memory linear in the text.
#include <array>
#include <bitset>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/expected.hpp"

namespace penvasto {

using Json = nlohmann::json;

struct JsonDocument {
    Json value;
    // JSON pointers of member names that occurred more than once in their object.
    std::set<std::string> repeated;
};

// Arrays and objects nested deeper than this are refused.
inline constexpr std::size_t kJsonMaxDepth = 128;

// One step of the way from the top of a document to a value: a member name,
// or an element index.
struct JsonStep {
    std::string_view name;
    std::size_t index = 0;
    bool is_member = false;
};

// Asked for every object member, with the way to its value (the member's own
// name last): true reads the value into the document; false checks it by the
// grammar alone and leaves it out, so an unknown member may hold any valid
// JSON (a number too large for a double, a lone surrogate escape). Elements of
// a kept array are always kept. No filter keeps everything.
using JsonMemberFilter = std::function<bool(std::span<const JsonStep> path)>;

// What a \u escape of half a surrogate pair, without its other half, becomes:
// an error, or U+FFFD (a page's script cuts strings between the halves).
enum class LoneSurrogates { refuse, mend };

// Exactly one JSON value with only blanks, tabs, line feeds and carriage
// returns around it. A byte-order mark is not skipped: no value begins with it.
// Of a repeated member the last value is kept and judged.
Expected<JsonDocument, std::string> parse_json_document(std::string_view text, const JsonMemberFilter& keep = {},
                                                       LoneSurrogates lone = LoneSurrogates::refuse);

// The same rules without the repeated-member record, for replies whose
// readers take members as they find them.
Expected<Json, std::string> parse_json_value(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// Where a value sits, for the repeated-member check; `repeated` may be null
// for values that did not come from text (page arguments).
struct JsonPlace {
    const std::set<std::string>* repeated = nullptr;
    std::string pointer;

    JsonPlace member(std::string_view name) const;
    JsonPlace element(std::size_t index) const;
    bool is_repeated() const;
};

// "integer `5`", "string \"x\"", "null", "map", "sequence", ...
std::string describe_json_value(const Json& value);
std::string invalid_type(const Json& found, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string invalid_length(std::size_t found, std::string_view expected);

Expected<bool, std::string> read_json_bool(const Json& value);
Expected<std::string, std::string> read_json_string(const Json& value);

// A record of N text members, given as an object (members by name through
// `match`, other names skipped, a repeated one refused, every member
// required) or as an array of exactly N texts in member order. Errors name
// the record "struct <record_name>".
template <std::size_t N, class Match>
Expected<std::array<std::string, N>, std::string> read_text_record(const Json& value, const JsonPlace& place,
                                                                   std::string_view record_name,
                                                                   const std::array<std::string_view, N>& names,
                                                                   Match match) {
    std::array<std::string, N> members;
    const std::string record_text = "struct " + std::string(record_name);
    if (value.is_array()) {
        if (value.size() != N)
            return Unexpected(invalid_length(value.size(), record_text + " with " + std::to_string(N) + " elements"));
        for (std::size_t i = 0; i < N; ++i) {
            auto text = read_json_string(value[i]);
            if (!text) return Unexpected(text.error());
            members[i] = std::move(*text);
        }
        return members;
    }
    if (!value.is_object()) return Unexpected(invalid_type(value, record_text));
    std::bitset<N> seen;
    for (const auto& [name, member] : value.items()) {
        const std::optional<std::size_t> index = match(name);
        if (!index) continue;
        if (place.member(name).is_repeated()) return Unexpected(duplicate_field(name));
        auto text = read_json_string(member);
        if (!text) return Unexpected(text.error());
        members[*index] = std::move(*text);
        seen.set(*index);
    }
    for (std::size_t i = 0; i < N; ++i)
        if (!seen.test(i)) return Unexpected(missing_field(names[i]));
    return members;
}

// The same, matching member names against `names` exactly.
template <std::size_t N>
Expected<std::array<std::string, N>, std::string> read_text_record(const Json& value, const JsonPlace& place,
                                                                   std::string_view record_name,
                                                                   const std::array<std::string_view, N>& names) {
    return read_text_record(value, place, record_name, names, [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < N; ++i)
            if (names[i] == name) return i;
        return std::nullopt;
    });
}

// An array read element by element with `read_item`(element, its place);
// anything else is "expected a sequence".
template <class Item, class ReadItem>
Expected<std::vector<Item>, std::string> read_json_list(const Json& value, const JsonPlace& place, ReadItem read_item) {
    if (!value.is_array()) return Unexpected(invalid_type(value, "a sequence"));
    std::vector<Item> items;
    items.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto item = read_item(value[i], place.element(i));
        if (!item) return Unexpected(std::move(item).error());
        items.push_back(std::move(*item));
    }
    return items;
}

}  // namespace penvasto
