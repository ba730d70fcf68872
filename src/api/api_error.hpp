#pragma once
// The error value of the service commands, and how a failed reply becomes one.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace penvasto {

inline constexpr std::string_view OFFLINE_MESSAGE =
    "Penvasto can't connect right now. Check your internet connection and try again.";
inline constexpr std::string_view TROUBLE_MESSAGE = "Penvasto is having trouble right now. Please try again in a moment.";

struct ApiError {
    std::string message;
    std::string code;
    bool operator==(const ApiError&) const = default;
};

// A reply whose status is outside 200 through 299, with its body as far as it
// could be read.
struct HttpResponse {
    std::uint16_t status = 0;
    std::string body;
    // False when reading the body failed; such a body counts as empty.
    bool body_complete = true;
};

ApiError make_api_error(std::string_view message, std::string_view code);
// {"code":…,"message":…}: a JSON object, so its members come out in name order.
nlohmann::json api_error_to_json(const ApiError& error);
ApiError api_error_from_response(const HttpResponse& response);

// Text with invalid UTF-8 sequences replaced by U+FFFD, one per maximal
// invalid subpart.
std::string utf8_lossy(std::string_view bytes);

// Exactly one JSON value with white space around it, read by the strict
// reader of core/json_read.hpp; anything else is null.
nlohmann::json parse_json_or_null(std::string_view text);

}  // namespace penvasto
