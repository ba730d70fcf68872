/*
 * Serves the front end packed into the executable. EmbeddedAssets answers lookups from the
 * generated perfect-hash tables; serve_embedded_file turns a request path into a key, decodes the
 * file's Brotli stream, picks a content type from the extension and, for an HTML page, fills its
 * style-nonce placeholders and builds its policy from the configured one plus the page's script
 * hashes. make_style_nonce gives the fresh nonce that each load needs.
 */
#include "builtin_config/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "builtin_config/builtin_config.hpp"
#include "core/base64.hpp"
#include "system/random_bytes.hpp"

namespace penvasto {

EmbeddedAssets EmbeddedAssets::from_build_tables() { return EmbeddedAssets(embedded::kBuildTables); }

std::optional<std::span<const std::uint8_t>> EmbeddedAssets::file(std::string_view key) const {
    if (!tables_) return std::nullopt;
    const auto* entry = tables_->files.find(key);
    if (!entry) return std::nullopt;
    return entry->brotli;
}

std::vector<CspHash> EmbeddedAssets::csp_hashes_for(std::string_view page_key) const {
    std::vector<CspHash> out;
    if (!tables_) return out;
    for (const auto& h : tables_->global_hashes) out.push_back({h.kind, std::string(h.text)});
    if (const auto* page = tables_->page_hashes.find(page_key))
        for (const auto& h : page->hashes) out.push_back({h.kind, std::string(h.text)});
    return out;
}

// Entries sit in the order the perfect hash placed them, so sorting is what makes the list
// alphabetical.
std::vector<std::string_view> EmbeddedAssets::keys() const {
    std::vector<std::string_view> out;
    if (!tables_) return out;
    for (const auto& e : tables_->files.entries) out.push_back(e.key);
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::string out;
    const std::uint8_t* next_in = stream.data();
    std::size_t avail_in = stream.size();
    std::array<std::uint8_t, 16384> buffer;
    for (;;) {
        std::uint8_t* next_out = buffer.data();
        std::size_t avail_out = buffer.size();
        const auto result =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // The bytes produced are appended before the result is examined, so output from the final
        // call is kept too.
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            // Bytes after the end of the stream mean it is not the file we packed.
            if (avail_in != 0) return std::nullopt;
            return out;
        // The 16 KiB buffer filled up: loop to drain more while the remaining input stays where it
        // was.
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: continue;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
        case BROTLI_DECODER_RESULT_ERROR: return std::nullopt;
        }
    }
}

namespace {

std::string_view content_type_for(std::string_view key) {
    // The extension comes from the last dot anywhere in the key: "/locales/en.json" gives ".json",
    // and a key with no dot gets application/octet-stream.
    const auto dot = key.rfind('.');
    const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : key.substr(dot);
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".json") return "application/json";
    if (ext == ".woff2") return "font/woff2";
    if (ext == ".txt") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

// Replaces every placeholder; answers whether there was one.
bool fill_style_nonce(std::string& page, std::string_view nonce) {
    bool found = false;
    for (auto at = page.find(kStyleNoncePlaceholder); at != std::string::npos;
         at = page.find(kStyleNoncePlaceholder, at + nonce.size())) {
        // The next search starts just past the inserted nonce, so inserted text is never searched
        // again.
        page.replace(at, kStyleNoncePlaceholder.size(), nonce);
        found = true;
    }
    return found;
}

// The configured policy with the page's script sources added and, when the
// page carries a style nonce, that nonce appended to style-src.
std::string page_policy(std::string_view base, const std::vector<CspHash>& hashes,
                        std::optional<std::string_view> style_nonce) {
    std::string out;
    std::size_t start = 0;
    // The <= lets the last directive, which has no "; " after it, be read; start then passes the
    // size and the loop ends. Empty pieces from doubled separators are dropped.
    while (start <= base.size()) {
        auto end = base.find("; ", start);
        if (end == std::string_view::npos) end = base.size();
        const std::string_view directive = base.substr(start, end - start);
        if (!directive.empty()) {
            if (!out.empty()) out += "; ";
            out += directive;
            // Only the directive named exactly style-src takes the nonce; the length-9 check keeps
            // a name such as style-src-elem out. With nonce N, "style-src 'self' 'unsafe-inline'"
            // becomes "style-src 'self' 'unsafe-inline' 'nonce-N'".
            if (style_nonce && directive.starts_with("style-src") &&
                (directive.size() == 9 || directive[9] == ' ')) {
                out += " 'nonce-";
                out += *style_nonce;
                out += "'";
            }
        }
        start = end + 2;
    }
    if (!out.empty()) out += "; ";
    // script-src is always added here, with 'self' and the page's script hashes; style hashes are
    // skipped.
    out += "script-src 'self'";
    for (const auto& h : hashes) {
        if (h.kind != CspHash::Kind::script) continue;
        out += ' ';
        out += h.text;
    }
    return out;
}

}  // namespace

std::optional<ServedFile> serve_embedded_file(const BuiltinConfig& config, std::string_view path,
                                              std::string_view style_nonce) {
    std::string key;
    // A path without its leading slash is given one: "chat.html" looks up "/chat.html".
    if (!path.starts_with('/')) key = "/";
    key += path;
    const auto stream = config.embedded_assets.file(key);
    if (!stream) return std::nullopt;
    auto body = brotli_decompress(*stream);
    if (!body) return std::nullopt;

    ServedFile served{.content_type = std::string(content_type_for(key)), .body = std::move(*body),
                      .content_security_policy = std::nullopt};
    if (key.ends_with(".html")) {
        // The nonce enters the policy only when the page held a placeholder, so a page without one
        // gets no nonce source.
        const bool has_nonce = fill_style_nonce(served.body, style_nonce);
        served.content_security_policy =
            page_policy(config.content_security_policy, config.embedded_assets.csp_hashes_for(key),
                        has_nonce ? std::optional<std::string_view>(style_nonce) : std::nullopt);
    }
    return served;
}

std::string make_style_nonce() {
    std::array<char, 16> bytes;
    system::random_bytes(bytes.data(), bytes.size());
    return encode_base64({bytes.data(), bytes.size()});
}

}  // namespace penvasto
