/*
 * Wraps ICU. Text is decoded from UTF-8 into a UnicodeString for lower-casing and re-encoding,
 * while is_blank walks the raw bytes with ICU's UTF-8 iteration macro.
 */
#include "caret/unicode_text.hpp"

#include <climits>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace penvasto {

namespace {

icu::UnicodeString from_utf8(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
}

}  // namespace

std::string lower_case(std::string_view utf8) {
    std::string out;
    from_utf8(utf8).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::string well_formed_utf8(std::string_view utf8) {
    std::string out;
    from_utf8(utf8).toUTF8String(out);
    return out;
}

// Empty text is blank: the loop never runs.
bool is_blank(std::string_view utf8) {
    const char* s = utf8.data();
    const auto length = static_cast<std::int64_t>(utf8.size());
    std::int64_t offset = 0;
    // U8_NEXT counts in 32 bits: walk a long text in windows of that size.
    while (offset < length) {
        const auto window = static_cast<std::int32_t>(std::min<std::int64_t>(length - offset, INT32_MAX - 4));
        std::int32_t i = 0;
        while (i < window) {
            UChar32 c = 0;
            U8_NEXT(s + offset, i, window, c);
            // An ill-formed sequence yields a negative code point, so invalid bytes make the text
            // count as not blank.
            if (c < 0 || !u_isUWhiteSpace(c)) return false;
        }
        offset += i;
    }
    return true;
}

}  // namespace penvasto
