/*
 * Tests the UI files packed into the program and how they are served. The packed set must match
 * the ui folder exactly, and each stream must Brotli-decompress to the file's bytes on disk.
 * Lookups must match the key exactly. The CSP script hashes are checked against hashes recomputed
 * here with libsodium. serve_embedded_file must give each file its content type and give the HTML
 * pages their policy: a fresh nonce for the bubble page and script hashes for the chat page.
 * config builds one BuiltinConfig from the packed tables and shares it between the serving tests.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "builtin_config/builtin_config.hpp"
#include "builtin_config/embedded_assets.hpp"

namespace penvasto {
namespace {

// PENVASTO_SOURCE_DIR must be defined by the build for this to compile.
const std::filesystem::path kUi = std::filesystem::path(PENVASTO_SOURCE_DIR) / "ui";

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Builds the CSP source expression for a script. First it turns "\r\n" and lone "\r" into "\n", so
// "a\r\nb\rc" hashes as "a\nb\nc". Then it takes SHA-256, encodes it as padded standard base64 and
// wraps the result in quotes.
std::string script_hash(std::string text) {
    std::string lf;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            lf += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            lf += text[i];
        }
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(lf.data()), lf.size());
    // The 32-byte digest encodes to 44 characters plus a terminating NUL. Adding "'sha256-" and
    // the closing quote gives the 53 characters checked below.
    char b64[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return std::string("'sha256-") + b64 + "'";
}

const BuiltinConfig& config() {
    // A function-local static, so the config is built once, on first use, and shared by every test
    // that calls config.
    static const BuiltinConfig c = *build_builtin_config(EmbeddedAssets::from_build_tables(), {});
    return c;
}

// The directive of a policy that begins with `name`.
std::string directive(const std::string& policy, std::string_view name) {
    // Splits on "; " and returns the first directive whose name is followed by a space. For
    // "default-src 'self'; style-src x" and "style-src" it returns "style-src x". It returns an
    // empty string when there is no match.
    std::size_t start = 0;
    while (start < policy.size()) {
        auto end = policy.find("; ", start);
        if (end == std::string::npos) end = policy.size();
        const auto d = policy.substr(start, end - start);
        if (d.starts_with(std::string(name) + " ")) return d;
        start = end + 2;
    }
    return {};
}

TEST(EmbeddedAssets, EveryUiFileIsPackedUnderItsKeyAndDecodesToItsBytes) {
    std::set<std::string> on_disk;
    for (const auto& e : std::filesystem::recursive_directory_iterator(kUi))
        if (e.is_regular_file()) on_disk.insert("/" + e.path().lexically_relative(kUi).generic_string());
    const auto assets = EmbeddedAssets::from_build_tables();
    const auto keys = assets.keys();
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), on_disk);
    // 8 pages, scripts and sheets, 50 tables, the typeface in three ranges and its licence
    ASSERT_EQ(keys.size(), 62u);
    for (const char* code : {"af", "de-CH", "en", "es-419", "pt-BR", "zh-Hans", "zh-Hant"})
        EXPECT_TRUE(assets.file(std::string("/locales/") + code + ".json")) << code;
    for (const char* font : {"/fonts/archivo-latin.woff2", "/fonts/archivo-latin-ext.woff2",
                             "/fonts/archivo-vietnamese.woff2", "/fonts/OFL.txt"})
        EXPECT_TRUE(assets.file(font)) << font;

    for (const auto key : keys) {
        const auto stream = assets.file(key);
        ASSERT_TRUE(stream) << key;
        // Each key minus its leading "/" names the file on disk. The decompressed stream must
        // equal that file byte for byte.
        EXPECT_EQ(brotli_decompress(*stream), read_file(kUi / std::string(key.substr(1)))) << key;
    }
}

TEST(EmbeddedAssets, LookupsMissExactlyAndTheEmptyTableFindsNothing) {
    const auto assets = EmbeddedAssets::from_build_tables();
    // file() does no normalising: a missing leading slash, different case, a trailing space, a
    // folder name or ".." all miss. serve_embedded_file does accept "locales/de.json", as the next
    // test shows.
    for (const char* miss : {"/index.html", "chat.html", "/Chat.html", "/chat.html ", "/locales/xx.json", "/locales",
                             "", "/", "/../ui/chat.html"})
        EXPECT_FALSE(assets.file(miss)) << miss;
    EXPECT_FALSE(EmbeddedAssets().file("/chat.html"));
    EXPECT_TRUE(EmbeddedAssets().keys().empty());
    EXPECT_TRUE(EmbeddedAssets().csp_hashes_for("/chat.html").empty());
}

TEST(EmbeddedAssets, BothPagesGetTheFourScriptHashesInByteOrder) {
    std::vector<std::string> expected;
    for (const char* js : {"i18n.js", "bubble.js", "theme.js", "chat.js"}) expected.push_back(script_hash(read_file(kUi / js)));
    // Expected hashes are sorted as plain strings, because the list must come back in byte order.
    std::sort(expected.begin(), expected.end());

    const auto assets = EmbeddedAssets::from_build_tables();
    // Even a path that is not a page gets the same four hashes.
    for (const char* page : {"/chat.html", "/bubble.html", "/not-a-page.html"}) {
        const auto hashes = assets.csp_hashes_for(page);
        std::vector<std::string> texts;
        for (const auto& h : hashes) {
            EXPECT_EQ(h.kind, CspHash::Kind::script);
            EXPECT_EQ(h.text.size(), 53u);
            texts.push_back(h.text);
        }
        EXPECT_EQ(texts, expected) << page;
    }
}

TEST(EmbeddedAssets, BubblePageGetsAFreshNonceOnEveryLoad) {
    const auto n1 = make_style_nonce();
    const auto n2 = make_style_nonce();
    ASSERT_NE(n1, n2);
    EXPECT_EQ(n1.size(), 24u);

    const auto first = serve_embedded_file(config(), "/bubble.html", n1);
    const auto second = serve_embedded_file(config(), "/bubble.html", n2);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->content_type, "text/html; charset=utf-8");
    // The nonce placeholder must be fully replaced, and each load carries its own nonce in both
    // the style tag and style-src.
    EXPECT_EQ(first->body.find(kStyleNoncePlaceholder), std::string::npos);
    EXPECT_NE(first->body.find("<style nonce=\"" + n1 + "\">"), std::string::npos);
    EXPECT_NE(second->body.find("<style nonce=\"" + n2 + "\">"), std::string::npos);
    ASSERT_TRUE(first->content_security_policy);
    EXPECT_EQ(directive(*first->content_security_policy, "style-src"),
              "style-src 'self' 'unsafe-inline' 'nonce-" + n1 + "'");
    EXPECT_EQ(directive(*second->content_security_policy, "style-src"),
              "style-src 'self' 'unsafe-inline' 'nonce-" + n2 + "'");
}

TEST(EmbeddedAssets, ChatPagePolicyIsTheConfiguredOnePlusScriptSources) {
    const auto chat = serve_embedded_file(config(), "/chat.html", "unused-nonce");
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->body, read_file(kUi / "chat.html"));
    std::string scripts = "script-src 'self'";
    for (const auto& h : config().embedded_assets.csp_hashes_for("/chat.html")) scripts += " " + h.text;
    // The policy is the configured one followed by "; script-src 'self'" and the chat page's
    // hashes in order. The nonce argument is not used for this page.
    EXPECT_EQ(chat->content_security_policy, config().content_security_policy + "; " + scripts);
    EXPECT_EQ(chat->content_security_policy->find("nonce"), std::string::npos);
}

TEST(EmbeddedAssets, FilesGoOutWithTheirKindsContentTypeAndNoPolicy) {
    const struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"/chat.js", "text/javascript; charset=utf-8"},
        {"/chat.css", "text/css; charset=utf-8"},
        {"/locales/en.json", "application/json"},
        {"locales/de.json", "application/json"},
        {"/fonts/archivo-latin.woff2", "font/woff2"},
        {"/fonts/OFL.txt", "text/plain; charset=utf-8"},
    };
    for (const auto& c : cases) {
        const auto served = serve_embedded_file(config(), c.path, "n");
        ASSERT_TRUE(served) << c.path;
        EXPECT_EQ(served->content_type, c.type) << c.path;
        // Only HTML pages carry a policy. Every other file is served with none.
        EXPECT_FALSE(served->content_security_policy) << c.path;
        EXPECT_FALSE(served->body.empty()) << c.path;
    }
    EXPECT_FALSE(serve_embedded_file(config(), "/index.html", "n"));
}

TEST(EmbeddedAssets, BrotliDecoderRejectsDamagedStreams) {
    const auto stream = *EmbeddedAssets::from_build_tables().file("/chat.js");
    std::vector<std::uint8_t> bytes(stream.begin(), stream.end());
    // A stream cut in half, a stream with one extra byte, and 64 bytes of 0xff must all fail to
    // decode rather than yield partial output.
    EXPECT_FALSE(brotli_decompress(std::span(bytes).first(bytes.size() / 2))) << "truncated";
    auto trailing = bytes;
    trailing.push_back(0);
    EXPECT_FALSE(brotli_decompress(trailing)) << "bytes after the stream";
    const std::vector<std::uint8_t> junk(64, 0xff);
    EXPECT_FALSE(brotli_decompress(junk));
}

}  // namespace
}  // namespace penvasto
