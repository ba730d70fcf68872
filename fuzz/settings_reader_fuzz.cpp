// The settings reader on arbitrary bytes: it must never crash, and whatever it
// accepts must be written and read back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto parsed = penvasto::parse_settings(bytes);
    if (!parsed) return 0;
    auto again = penvasto::parse_settings(penvasto::format_settings(*parsed, parsed->account_token));
    if (!again || !(*again == *parsed)) std::abort();
    return 0;
}
