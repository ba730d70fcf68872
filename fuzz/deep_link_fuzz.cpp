// The new-link payload reader on arbitrary bytes: it must never crash, and a
// payload it accepts is a list of links each accepted alone, which written out
// anew is accepted again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json_read.hpp"
#include "main/panel_window.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    if (!penvasto::is_link_list(payload)) return 0;
    auto links = penvasto::parse_json_value(payload);
    if (!links || !links->is_array()) std::abort();
    for (const auto& link : *links)
        if (!link.is_string() || !penvasto::is_absolute_url(link.get_ref<const std::string&>())) std::abort();
    if (!penvasto::is_link_list(links->dump())) std::abort();
    return 0;
}
