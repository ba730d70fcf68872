/*
 * Tests the window icon loader by building ICO files in memory and checking what load_window_icon
 * and load_default_window_icon return. An Image describes one picture with its pixels listed top
 * row first. dib turns an Image into a bitmap entry: a 40-byte header, then the colour rows, then
 * a one-bit mask, with each block written bottom row first. ico writes the directory and works out
 * each entry's offset as it appends the bitmaps. pixel reads one RGBA texel back from the decoded
 * icon, so every check compares four bytes in red, green, blue, alpha order.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "builtin_config/default_window_icon.hpp"

namespace penvasto {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Bgra = std::array<std::uint8_t, 4>;

// One image of a synthetic ICO file, pixels top row first.
struct Image {
    int width = 0;
    int height = 0;
    // Bits per pixel as written to the header. dib fills colour bytes only at 24 or more, so lower
    // depths give all-zero colour rows.
    int bits = 32;
    std::vector<Bgra> pixels;        // width × height
    std::vector<bool> mask_white;    // width × height; empty: all black
};

// Always 32 bits with an empty mask, so every mask bit written for it is 0.
Image filled(int w, int h, Bgra colour) { return {w, h, 32, std::vector<Bgra>(std::size_t(w) * h, colour), {}}; }

// Little-endian, low byte first: 0x0102 is written as 02 01.
void put16(Bytes& b, unsigned v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
// Little-endian like put16: 0x11223344 is written as 44 33 22 11.
void put32(Bytes& b, std::uint32_t v) {
    b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
}

Bytes dib(const Image& im) {
    Bytes b;
    put32(b, 40);
    put32(b, std::uint32_t(im.width));
    // The ICO bitmap height counts the colour rows and the mask rows together, so a 16-pixel-tall
    // image declares 32.
    put32(b, std::uint32_t(im.height * 2));
    put16(b, 1);
    put16(b, unsigned(im.bits));
    // These are the six remaining header fields, all zero. The first is the compression field at
    // offset 16, which the damage test overwrites.
    for (int i = 0; i < 6; ++i) put32(b, 0);
    // Rows are padded to whole 32-bit words. For width 2 at 24 bits, (48 + 31) / 32 * 4 gives 8
    // bytes.
    const std::size_t stride = (std::size_t(im.width) * im.bits + 31) / 32 * 4;
    // One bit per pixel, padded the same way. Width 4 gives (4 + 31) / 32 * 4 = 4 bytes, three of
    // them padding.
    const std::size_t mask_stride = (std::size_t(im.width) + 31) / 32 * 4;
    // Bitmaps store rows bottom-up, so the last Image row is written first.
    for (int row = im.height - 1; row >= 0; --row) {
        Bytes line(stride, 0);
        // The bits >= 24 test stops the copy for 1- and 8-bit images, which are left as zeroed
        // rows.
        for (int x = 0; x < im.width && im.bits >= 24; ++x) {
            const auto& p = im.pixels[std::size_t(row) * im.width + x];
            // Copies the first bits/8 channels in BGRA order. At 24 bits the alpha byte is
            // dropped.
            for (int c = 0; c < im.bits / 8; ++c) line[std::size_t(x) * (im.bits / 8) + c] = p[c];
        }
        b.insert(b.end(), line.begin(), line.end());
    }
    for (int row = im.height - 1; row >= 0; --row) {
        Bytes line(mask_stride, 0);
        // Mask bits are packed most significant first: x = 0 sets 0x80 in byte 0, and x = 9 sets
        // 0x40 in byte 1.
        for (int x = 0; x < im.width && !im.mask_white.empty(); ++x)
            if (im.mask_white[std::size_t(row) * im.width + x]) line[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
        b.insert(b.end(), line.begin(), line.end());
    }
    return b;
}

// Header fields in order: reserved 0, type 1 and the image count. The damage test turns type into
// 2 to make a cursor file.
Bytes ico(const std::vector<Image>& images) {
    Bytes head;
    put16(head, 0);
    put16(head, 1);
    put16(head, unsigned(images.size()));
    Bytes body;
    // The first bitmap follows the 6-byte header and one 16-byte entry per image. With one image
    // that is 22, the image_at used below.
    std::size_t offset = 6 + 16 * images.size();
    for (const auto& im : images) {
        const Bytes d = dib(im);
        // The width and height fields are one byte each, so 256 is stored as 0.
        head.push_back(std::uint8_t(im.width == 256 ? 0 : im.width));
        head.push_back(std::uint8_t(im.height == 256 ? 0 : im.height));
        // These are the colour-count and reserved bytes, followed by planes = 1.
        head.insert(head.end(), {0, 0});
        put16(head, 1);
        put16(head, unsigned(im.bits));
        put32(head, std::uint32_t(d.size()));
        put32(head, std::uint32_t(offset));
        offset += d.size();
        body.insert(body.end(), d.begin(), d.end());
    }
    head.insert(head.end(), body.begin(), body.end());
    return head;
}

// The decoded pixels are row-major with 4 bytes each. Pixel (1, 1) of a 2-wide icon starts at byte
// (1 * 2 + 1) * 4 = 12.
std::array<std::uint8_t, 4> pixel(const platform::Icon& icon, std::uint32_t x, std::uint32_t y) {
    const auto* p = &icon.rgba[(std::size_t(y) * icon.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

TEST(DefaultWindowIcon, SizeComesFromTheDesktopWithAFallbackPerAxis) {
    // Each image has its own opaque grey level, so the test sees which one was used.
    const Bytes file = ico({filled(16, 16, {16, 16, 16, 255}), filled(32, 32, {32, 32, 32, 255}),
                            filled(48, 48, {48, 48, 48, 255})});
    // level is the grey of the source image expected to be used, so the pixel check shows which
    // image was picked.
    const struct {
        IconSize desktop;
        std::uint32_t width, height;
        std::uint8_t level;
    } cases[] = {
        {{0, 0}, 32, 32, 32},   {{-4, -1}, 32, 32, 32},  {{48, 48}, 48, 48, 48},  {{16, 16}, 16, 16, 16},
        {{24, 24}, 24, 24, 32},  // the smallest larger image, scaled down
        {{64, 64}, 64, 64, 48},  // nothing larger: the largest, scaled up
        {{0, 48}, 32, 48, 48},   // one axis falls back alone
    };
    // From the cases: a non-positive axis falls back to 32. A size with no exact image takes the
    // smallest larger one, or the largest when none is larger. With {0, 48}, only the width falls
    // back.
    for (const auto& c : cases) {
        const auto icon = load_window_icon(file, c.desktop);
        ASSERT_TRUE(icon) << c.desktop.width << "x" << c.desktop.height;
        EXPECT_EQ(icon->width, c.width);
        EXPECT_EQ(icon->height, c.height);
        EXPECT_EQ(icon->rgba.size(), std::size_t(c.width) * c.height * 4);
        // A filled image is uniform, so the bottom-right pixel stands for the whole icon.
        EXPECT_EQ(pixel(*icon, c.width - 1, c.height - 1), (std::array<std::uint8_t, 4>{c.level, c.level, c.level, 255}))
            << c.desktop.width << "x" << c.desktop.height;
    }
}

TEST(DefaultWindowIcon, AlphaComesFromTheColoursUnlessEveryAlphaIsZero) {
    // Left column white in the mask, right column black.
    Image im = filled(2, 2, {0, 0, 0, 0});
    // Row-major from the top: {true, false, true, false} marks column 0 of both rows white.
    im.mask_white = {true, false, true, false};
    im.pixels = {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {10, 20, 30, 0}};

    // Every alpha is zero, so the mask decides: white gives alpha 0 and black gives 255. Colours
    // are swapped from BGR to RGB.
    const auto from_mask = load_window_icon(ico({im}), {2, 2});
    ASSERT_TRUE(from_mask);
    // Pure blue comes out as 0, 0, 255 in RGBA.
    EXPECT_EQ(pixel(*from_mask, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 255, 0}));
    EXPECT_EQ(pixel(*from_mask, 1, 0), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(pixel(*from_mask, 0, 1), (std::array<std::uint8_t, 4>{255, 0, 0, 0}));
    EXPECT_EQ(pixel(*from_mask, 1, 1), (std::array<std::uint8_t, 4>{30, 20, 10, 255}));

    // One non-zero alpha: the mask is not consulted, zeros stay zero.
    im.pixels[3][3] = 128;
    const auto own_alpha = load_window_icon(ico({im}), {2, 2});
    ASSERT_TRUE(own_alpha);
    EXPECT_EQ(pixel(*own_alpha, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 255, 0}));
    EXPECT_EQ(pixel(*own_alpha, 1, 0), (std::array<std::uint8_t, 4>{0, 255, 0, 0}));
    EXPECT_EQ(pixel(*own_alpha, 1, 1), (std::array<std::uint8_t, 4>{30, 20, 10, 128}));

    // A 24-bit image has no alpha of its own: the mask decides.
    Image rgb = im;
    // Written at 24 bits, the 128 alpha is dropped from the file, so the mask governs again and
    // (1, 1) comes out opaque.
    rgb.bits = 24;
    const auto from_rgb = load_window_icon(ico({rgb}), {2, 2});
    ASSERT_TRUE(from_rgb);
    EXPECT_EQ(pixel(*from_rgb, 1, 1), (std::array<std::uint8_t, 4>{30, 20, 10, 255}));
    EXPECT_EQ(pixel(*from_rgb, 0, 1)[3], 0);
}

TEST(DefaultWindowIcon, ScalingDoesNotBleedColourFromTransparentPixels) {
    Image im = filled(2, 2, {255, 255, 255, 0});
    im.pixels[0] = {0, 0, 200, 255};
    // Worked case for scaling 2×2 down to 1×1. Alphas 255, 0, 0 and 0 average to 63.75, which is
    // expected as 64. Colour is weighted by alpha, so the three white pixels add nothing and red
    // stays 200.
    const auto icon = load_window_icon(ico({im}), {1, 1});
    ASSERT_TRUE(icon);
    EXPECT_EQ(pixel(*icon, 0, 0), (std::array<std::uint8_t, 4>{200, 0, 0, 64}));
}

TEST(DefaultWindowIcon, MonochromeDamagedOrForeignInputGivesNoIcon) {
    const Bytes good = ico({filled(4, 4, {1, 2, 3, 255})});
    ASSERT_TRUE(load_window_icon(good, {}));
    Image mono = filled(4, 4, {});
    mono.bits = 1;
    Image palette = filled(4, 4, {});
    palette.bits = 8;

    auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    // The offset of the only bitmap: the 6-byte header plus one 16-byte entry.
    const std::size_t image_at = 6 + 16;
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"header only", Bytes(good.begin(), good.begin() + 6)},
        {"cursor file", with(2, 2)},
        {"no images", with(4, 0)},
        {"entry past the end", with(6 + 15, 0x40)},
        {"mask cut off", Bytes(good.begin(), good.end() - 1)},
        {"PNG-coded image", [&] { Bytes b(good.begin(), good.begin() + image_at); b.insert(b.end(), {0x89, 'P', 'N', 'G', 13, 10, 26, 10}); b.resize(good.size()); return b; }()},
        {"compressed bitmap", with(image_at + 16, 1)},
        {"zero width", with(image_at + 4, 0)},
        {"garbage", Bytes(300, 0xa5)},
        {"monochrome", ico({mono})},
        {"palette", ico({palette})},
    };
    // The cases differ from good in one place each. Byte 4 is the image count. Byte 21 is the top
    // byte of the entry's offset, which pushes the offset past the end of the file. image_at + 4
    // is the low byte of the width, 4. The PNG case puts a PNG signature where the bitmap starts
    // and pads the file back to its old length.
    for (const auto& c : cases) EXPECT_FALSE(load_window_icon(c.file, {})) << c.what;
    // A desktop size far beyond any image is refused rather than scaled to.
    EXPECT_FALSE(load_window_icon(good, {100000, 32})) << "absurd desktop size";
}

TEST(DefaultWindowIcon, PackedIconHasEverySizeOfTheTile) {
    // 20 is among the sizes, and the test expects it to come back at exactly 20 pixels wide.
    for (const std::int32_t size : {16, 24, 32, 48, 64, 256, 20}) {
        const auto icon = load_default_window_icon({size, size});
        ASSERT_TRUE(icon) << size;
        ASSERT_EQ(icon->width, std::uint32_t(size));
        // A corner pixel must be nearly transparent; an alpha below 8 passes.
        EXPECT_LT(pixel(*icon, 0, 0)[3], 8) << "rounded corner is transparent at " << size;
        const auto s = std::uint32_t(size);
        EXPECT_EQ(pixel(*icon, s / 10, s / 2), (std::array<std::uint8_t, 4>{0x6d, 0x5d, 0xfc, 255})) << "tile at " << size;
    }
    // With a default IconSize, the default icon comes out 32 wide.
    EXPECT_EQ(load_default_window_icon({})->width, 32u);
}

}  // namespace
}  // namespace penvasto
