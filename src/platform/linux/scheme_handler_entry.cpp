#include "platform/linux/scheme_handler_entry.hpp"

namespace penvasto::platform::linux_desktop {
namespace {
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool is_valid_scheme(std::string_view scheme) {
    if (scheme.empty() || !is_lower(scheme.front())) return false;
    for (char c : scheme)
        if (!is_lower(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

Expected<std::string, std::string> quote_exec_argument(std::string_view argument) {
    // Always quoted: inside double quotes only ", `, $ and \ need a backslash.
    // "%" is the launcher's field-code sign and is doubled. The key file's own
    // string escaping comes on top, so every backslash is written twice.
    std::string out = "\"";
    for (char c : argument) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return Unexpected(std::string("the path holds a control character and cannot be written to a desktop entry"));
        switch (c) {
            case '"':
            case '`':
            case '$': out += "\\\\"; out += c; break;
            case '\\': out += "\\\\\\\\"; break;
            case '%': out += "%%"; break;
            default: out += c;
        }
    }
    out += '"';
    return out;
}

std::string scheme_handler_file_name(std::string_view scheme) { return "penvasto-" + std::string(scheme) + "-handler.desktop"; }

Expected<std::string, std::string> scheme_handler_entry(std::string_view executable, std::string_view scheme) {
    if (!is_valid_scheme(scheme)) return Unexpected("not a URL scheme name: \"" + std::string(scheme) + "\"");
    auto exec = quote_exec_argument(executable);
    if (!exec) return exec;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Penvasto\n"
           "Exec=" + *exec + " %u\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "MimeType=x-scheme-handler/" + std::string(scheme) + ";\n";
}

}  // namespace penvasto::platform::linux_desktop
