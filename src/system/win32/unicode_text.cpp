// Unicode case and blanks on Windows, where the build has no ICU: the same
// rules as caret/unicode_text.cpp, with the case mapping from the system.
#include "caret/unicode_text.hpp"

#include <windows.h>

#include <algorithm>
#include <array>

#include "core/utf8.hpp"

namespace penvasto {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool in(unsigned char b, unsigned char low, unsigned char high) { return b >= low && b <= high; }

// The next code point; an ill-formed sequence gives U+FFFD for its longest
// well-formed start (the "maximal subpart" rule ICU follows too).
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(s[i++]);
    if (lead < 0x80) return lead;
    int trail = 0;
    char32_t c = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (in(lead, 0xC2, 0xDF)) {
        trail = 1;
        c = lead & 0x1F;
    } else if (in(lead, 0xE0, 0xEF)) {
        trail = 2;
        c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (in(lead, 0xF0, 0xF4)) {
        trail = 3;
        c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return kReplacement;
    }
    for (int k = 0; k < trail; ++k) {
        if (i >= s.size() || !in(static_cast<unsigned char>(s[i]), low, high)) return kReplacement;
        c = c << 6 | (static_cast<unsigned char>(s[i++]) & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return c;
}

void append_utf16(std::wstring& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<wchar_t>(c);
    } else {
        out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
        out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
}

// UTF-16 that came from well-formed text, back to UTF-8; a lone surrogate
// (none is expected) becomes U+FFFD.
std::string utf8_of(std::wstring_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(s[++i]) - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        append_utf8(out, c);
    }
    return out;
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
    static constexpr std::array<char32_t, 9> singles = {0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A) ||
           std::find(singles.begin(), singles.end(), c) != singles.end();
}

}  // namespace

std::string well_formed_utf8(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) append_utf8(out, next_code_point(utf8, i));
    return out;
}

std::string lower_case(std::string_view utf8) {
    std::wstring wide;
    wide.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t c = next_code_point(utf8, i);
        // The one unconditional mapping to two characters that the system's
        // one-to-one table lacks: İ becomes i and a combining dot above.
        if (c == 0x0130) {
            wide += L"i\u0307";
        } else {
            append_utf16(wide, c);
        }
    }
    if (wide.empty()) return {};
    const DWORD flags = LCMAP_LOWERCASE | LCMAP_LINGUISTIC_CASING;
    const int length = static_cast<int>(wide.size());
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, flags, wide.data(), length, nullptr, 0, nullptr, nullptr, 0);
    if (n <= 0) return utf8_of(wide);
    std::wstring lowered(static_cast<std::size_t>(n), L'\0');
    LCMapStringEx(LOCALE_NAME_INVARIANT, flags, wide.data(), length, lowered.data(), n, nullptr, nullptr, 0);
    return utf8_of(lowered);
}

bool is_blank(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        if (!is_white_space(next_code_point(utf8, i))) return false;
    }
    return true;
}

}  // namespace penvasto
