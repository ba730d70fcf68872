/*
 * Turns the bytes of an ICO file into an RGBA picture at the desktop's large-icon size.
 * load_window_icon settles the target size, read_directory checks and lists the entries, pick
 * chooses one, decode_dib unpacks an uncompressed 24- or 32-bit image into top-down BGRA with a
 * byte-a-pixel mask, and scale resamples both. Alpha then comes from the colour data or, when
 * every alpha byte is 0, from the mask; red and blue are swapped last. Any step that cannot use
 * its input ends in nullopt.
 */
#include "builtin_config/default_window_icon.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace penvasto {
namespace {

// Target side used for an axis the desktop reports as 0 or less.
constexpr std::int32_t kFallbackSize = 32;
// ICO images are at most 256 pixels a side; a desktop asking for more than
// this gets no icon rather than a huge allocation.
constexpr std::int32_t kLargestTarget = 1024;

// ICO and DIB fields are little-endian, so bytes are assembled explicitly and the host's byte
// order does not matter.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::int32_t le32s(const std::uint8_t* p) { return static_cast<std::int32_t>(le32(p)); }

struct DirEntry {
    std::int32_t width;
    std::int32_t height;
    std::uint16_t bit_count;
    std::span<const std::uint8_t> image;
};

// A decoded image: BGRA rows top to bottom, and its AND mask as one byte a
// pixel (0 black: opaque, 255 white: transparent).
struct Bitmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> bgra;
    std::vector<std::uint8_t> mask;
};

std::optional<std::vector<DirEntry>> read_directory(std::span<const std::uint8_t> file) {
    if (file.size() < 6 || le16(&file[0]) != 0 || le16(&file[2]) != 1) return std::nullopt;
    const std::size_t count = le16(&file[4]);
    // Each entry is 16 bytes after the 6-byte header, so three entries need at least 54 bytes. A
    // count of 0 is refused, which pick relies on.
    if (count == 0 || file.size() < 6 + 16 * count) return std::nullopt;
    std::vector<DirEntry> out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = &file[6 + 16 * i];
        const std::uint32_t size = le32(e + 8);
        const std::uint32_t offset = le32(e + 12);
        // Compares size with the room left after offset instead of adding the two 32-bit fields,
        // whose sum could wrap.
        if (offset > file.size() || size > file.size() - offset) return std::nullopt;
        out.push_back({e[0] == 0 ? 256 : e[0], e[1] == 0 ? 256 : e[1], le16(e + 6), file.subspan(offset, size)});
    }
    return out;
}

// The image of exactly the size, else the smallest larger one, else the
// largest; the deeper colour breaks a tie.
const DirEntry& pick(const std::vector<DirEntry>& entries, std::int32_t w, std::int32_t h) {
    const auto area = [](const DirEntry& e) { return std::int64_t{e.width} * e.height; };
    // Strict ordering for min_element: exact size first, then entries covering both axes, the
    // smaller area among those and the larger among the rest, then more bits. For 48x48 with 16,
    // 32, 64 and 256 images the 64 wins; for 300x300 none covers and the 256 wins.
    const auto better = [&](const DirEntry& a, const DirEntry& b) {  // a before b
        const bool a_exact = a.width == w && a.height == h, b_exact = b.width == w && b.height == h;
        if (a_exact != b_exact) return a_exact;
        const bool a_covers = a.width >= w && a.height >= h, b_covers = b.width >= w && b.height >= h;
        if (a_covers != b_covers) return a_covers;
        if (area(a) != area(b)) return a_covers ? area(a) < area(b) : area(a) > area(b);
        return a.bit_count > b.bit_count;
    };
    // The list is never empty, since read_directory refuses a count of 0; among full ties the
    // first in directory order is kept.
    return *std::min_element(entries.begin(), entries.end(), better);
}

std::optional<Bitmap> decode_dib(std::span<const std::uint8_t> image) {
    if (image.size() < 40) return std::nullopt;  // also a PNG-coded image, which this loader does not read
    const std::uint32_t header_size = le32(&image[0]);
    const std::int32_t width = le32s(&image[4]);
    // The height field counts the colour rows and the mask rows together, so it is halved; the
    // limit of 512 allows 256 visible rows.
    const std::int32_t double_height = le32s(&image[8]);
    const std::uint16_t bits = le16(&image[14]);
    const std::uint32_t compression = le32(&image[16]);
    if (header_size < 40 || header_size > image.size()) return std::nullopt;
    if (width < 1 || width > 256 || double_height < 2 || double_height > 512) return std::nullopt;
    if (bits != 24 && bits != 32) return std::nullopt;  // 1 bit: monochrome; palettes: not ours
    if (compression != 0) return std::nullopt;

    const std::int32_t height = double_height / 2;
    // Rows are padded to 4 bytes: width 48 at 24 bits gives 144 bytes a row, and its 1-bit mask
    // row (48+31)/32*4 = 8 bytes.
    const std::size_t stride = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
    const std::size_t mask_stride = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
    const std::size_t colour_at = header_size;
    const std::size_t mask_at = colour_at + stride * static_cast<std::size_t>(height);
    // Width and height are at most 256 by now, so these products stay small; the whole mask must
    // lie inside the image.
    if (mask_at + mask_stride * static_cast<std::size_t>(height) > image.size()) return std::nullopt;

    Bitmap out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4),
               std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height)};
    const std::size_t bytes_per_pixel = bits / 8;
    for (std::int32_t row = 0; row < height; ++row) {  // stored bottom-up
        const std::size_t y = static_cast<std::size_t>(height - 1 - row);
        const std::uint8_t* colour = &image[colour_at + stride * static_cast<std::size_t>(row)];
        const std::uint8_t* mask = &image[mask_at + mask_stride * static_cast<std::size_t>(row)];
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t* d = &out.bgra[(y * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4];
            std::memcpy(d, colour + static_cast<std::size_t>(x) * bytes_per_pixel, 3);
            // A 24-bit image gets alpha 0 everywhere, which later makes the mask supply
            // transparency.
            d[3] = bits == 32 ? colour[static_cast<std::size_t>(x) * 4 + 3] : 0;
            // Mask bits run from the high bit of each byte: pixel 0 is bit 0x80 of byte 0, pixel 9
            // is bit 0x40 of byte 1.
            const bool white = (mask[x >> 3] & (0x80 >> (x & 7))) != 0;
            out.mask[y * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = white ? 255 : 0;
        }
    }
    return out;
}

bool every_alpha_zero(const std::vector<std::uint8_t>& bgra) {
    for (std::size_t i = 3; i < bgra.size(); i += 4)
        if (bgra[i] != 0) return false;
    return true;
}

// Area-average resampling of the colour (premultiplied when the image has
// alpha, so transparent pixels lend no colour); nearest pixel for the mask,
// which stays black and white.
Bitmap scale(const Bitmap& src, std::int32_t w, std::int32_t h) {
    if (src.width == w && src.height == h) return src;
    // Without alpha, weighting by it would make every area 0 and the picture black, so pixels then
    // weigh by coverage alone.
    const bool weighted = !every_alpha_zero(src.bgra);
    Bitmap out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4),
               std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h)};
    // Source pixels per target pixel: 64 to 48 gives 1.333, so target pixel 0 takes source pixel 0
    // whole and a third of pixel 1.
    const double sx = static_cast<double>(src.width) / w;
    const double sy = static_cast<double>(src.height) / h;
    for (std::int32_t ty = 0; ty < h; ++ty) {
        const double y0 = ty * sy, y1 = (ty + 1) * sy;
        for (std::int32_t tx = 0; tx < w; ++tx) {
            const double x0 = tx * sx, x1 = (tx + 1) * sx;
            std::array<double, 4> sum{};
            double area = 0;
            for (auto y = static_cast<std::int32_t>(y0); y < src.height && y < y1; ++y) {
                const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
                for (auto x = static_cast<std::int32_t>(x0); x < src.width && x < x1; ++x) {
                    const double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
                    const std::uint8_t* p = &src.bgra[(static_cast<std::size_t>(y) * src.width + x) * 4];
                    const double a = weighted ? p[3] / 255.0 : 1.0;
                    // Colour is premultiplied by alpha and area sums the same weights, so dividing
                    // by it leaves transparent pixels no say; sum[3] weighs coverage only.
                    for (int c = 0; c < 3; ++c) sum[c] += wx * wy * a * p[c];
                    sum[3] += wx * wy * p[3];
                    area += wx * wy * a;
                }
            }
            std::uint8_t* d = &out.bgra[(static_cast<std::size_t>(ty) * w + tx) * 4];
            const double covered = sx * sy;
            for (int c = 0; c < 3; ++c) d[c] = area > 0 ? static_cast<std::uint8_t>(std::lround(sum[c] / area)) : 0;
            d[3] = static_cast<std::uint8_t>(std::lround(std::min(255.0, sum[3] / covered)));
            // The mask takes the source pixel under the target pixel's centre, clamped to the last
            // column or row.
            const auto mx = std::min(src.width - 1, static_cast<std::int32_t>((tx + 0.5) * sx));
            const auto my = std::min(src.height - 1, static_cast<std::int32_t>((ty + 0.5) * sy));
            out.mask[static_cast<std::size_t>(ty) * w + tx] = src.mask[static_cast<std::size_t>(my) * src.width + mx];
        }
    }
    return out;
}

}  // namespace

std::optional<platform::Icon> load_window_icon(std::span<const std::uint8_t> ico_file, IconSize large_icon) {
    const std::int32_t width = large_icon.width < 1 ? kFallbackSize : large_icon.width;
    const std::int32_t height = large_icon.height < 1 ? kFallbackSize : large_icon.height;
    if (width > kLargestTarget || height > kLargestTarget) return std::nullopt;

    const auto entries = read_directory(ico_file);
    if (!entries) return std::nullopt;
    // Only the chosen entry is decoded; if the decoder cannot read it, the load fails without
    // trying another entry.
    const auto decoded = decode_dib(pick(*entries, width, height).image);
    if (!decoded) return std::nullopt;
    Bitmap bitmap = scale(*decoded, width, height);

    // No colour pixel says anything about transparency: the mask does.
    if (every_alpha_zero(bitmap.bgra))
        for (std::size_t i = 0; i < bitmap.mask.size(); ++i) bitmap.bgra[i * 4 + 3] = bitmap.mask[i] == 0 ? 255 : 0;
    // Swaps bytes 0 and 2 of each pixel, turning BGRA into the RGBA that platform::Icon carries.
    for (std::size_t i = 0; i < bitmap.bgra.size(); i += 4) std::swap(bitmap.bgra[i], bitmap.bgra[i + 2]);
    return platform::Icon{.width = static_cast<std::uint32_t>(width),
                          .height = static_cast<std::uint32_t>(height),
                          .rgba = std::move(bitmap.bgra)};
}

}  // namespace penvasto
