#pragma once
// The web front end (ui/) packed into the executable when it is built: each
// file as a Brotli stream under its key ("/chat.html", "/locales/en.json"),
// plus the script hashes that enter each page's policy. Nothing is read from
// disk at run time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace penvasto {

struct BuiltinConfig;

struct CspHash {
    enum class Kind { script, style } kind;
    // As written in a policy: 'sha256-<base64>'.
    std::string text;
};

// The style elements of a stored page carry this as their nonce; every load
// replaces it with a fresh value.
inline constexpr std::string_view kStyleNoncePlaceholder = "__PENVASTO_STYLE_NONCE__";

// Read-only tables written by tools/asset-packer at build time.
namespace embedded {

struct Displacement {
    std::uint32_t d0;
    std::uint32_t d1;
};

struct HashSource {
    CspHash::Kind kind;
    std::string_view text;
};

struct FileEntry {
    std::string_view key;
    std::span<const std::uint8_t> brotli;
};

struct PageEntry {
    std::string_view key;
    std::span<const HashSource> hashes;
};

// 64-bit FNV-1a under the table's hash key, then a 64-bit finaliser. The packer
// computes the same function.
constexpr std::uint64_t table_hash(std::uint64_t hash_key, std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ hash_key;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb93fe53e0c1aULL;
    h ^= h >> 33;
    return h;
}

// A perfect-hash table: the key's hash picks a displacement pair, the pair
// picks the one entry that can hold the key, one comparison decides.
template <class Entry>
struct PerfectMap {
    std::uint64_t hash_key = 0;
    std::span<const Displacement> displacements;
    std::span<const Entry> entries;

    const Entry* find(std::string_view key) const {
        if (entries.empty() || displacements.empty()) return nullptr;
        const std::uint64_t h = table_hash(hash_key, key);
        const auto g = static_cast<std::uint32_t>(h) % displacements.size();
        const auto f1 = static_cast<std::uint32_t>(h >> 32);
        const auto f2 = static_cast<std::uint32_t>((h * 0x9e3779b97f4a7c15ULL) >> 32);
        const Displacement& d = displacements[g];
        const std::uint32_t slot = (d.d0 + f1 * d.d1 + f2) % static_cast<std::uint32_t>(entries.size());
        const Entry& e = entries[slot];
        return e.key == key ? &e : nullptr;
    }
};

struct Tables {
    PerfectMap<FileEntry> files;
    std::span<const HashSource> global_hashes;
    PerfectMap<PageEntry> page_hashes;
};

// The tables of this build (generated source).
extern const Tables kBuildTables;

}  // namespace embedded

class EmbeddedAssets {
public:
    // An empty table: every lookup finds nothing.
    EmbeddedAssets() = default;
    explicit EmbeddedAssets(const embedded::Tables& tables) : tables_(&tables) {}

    // The tables packed into this executable; copies nothing.
    static EmbeddedAssets from_build_tables();

    // The file's Brotli stream, or nullopt when no file has this key.
    std::optional<std::span<const std::uint8_t>> file(std::string_view key) const;
    // The hashes of every page, in order, then the page's own.
    std::vector<CspHash> csp_hashes_for(std::string_view page_key) const;
    // Every file key, sorted.
    std::vector<std::string_view> keys() const;

private:
    const embedded::Tables* tables_ = nullptr;
};

struct ServedFile {
    std::string content_type;
    std::string body;
    // Set for HTML pages only.
    std::optional<std::string> content_security_policy;
};

// The decompressed file for a request path ("/chat.html") with its content
// type and, for a page, its policy. A page's style-nonce placeholders become
// `style_nonce`. nullopt: no such file (404), or a stream that does not decode.
std::optional<ServedFile> serve_embedded_file(const BuiltinConfig& config, std::string_view path,
                                              std::string_view style_nonce);

// A fresh random nonce (16 bytes, base64) for one load of a page.
std::string make_style_nonce();

// The whole Brotli stream decoded, or nullopt when it is not one valid stream.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream);

}  // namespace penvasto
