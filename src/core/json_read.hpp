#pragma once
// Strict JSON reading with the error texts our readers share: the type found
// and the type expected, missing and repeated members, arrays of the wrong
// length. Repeated member names are remembered by place, since a DOM keeps
// only one of them and some readers must refuse a repeated known member.
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/expected.hpp"

namespace penvasto {

using Json = nlohmann::json;

struct JsonDocument {
    Json value;
    // JSON pointers of member names that occurred more than once in their object.
    std::set<std::string> repeated;
};

// Exactly one JSON value with only blanks, tabs, line feeds and carriage
// returns around it. A byte-order mark is not skipped: no value begins with it.
Expected<JsonDocument, std::string> parse_json_document(std::string_view text);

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

}  // namespace penvasto
