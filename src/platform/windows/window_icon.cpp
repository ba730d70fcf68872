/*
 * Loads an icon resource from this executable at a requested size and returns it as a packed RGBA
 * buffer. load_icon_resource loads the HICON and takes its colour and mask bitmaps. read_pixels
 * reads them as 32-bit BGRA rows. Alpha comes from the mask when the colour bitmap carries none,
 * and blue and red are swapped at the end. IconParts owns every handle taken along the way, so
 * each early return releases them.
 */
#include "platform/windows/window_icon.hpp"

#include <windows.h>

#include <utility>
#include <vector>

namespace penvasto::platform::windows {
namespace {

constexpr int kFallbackSize = 32;

// Each handle released once, on every path.
struct IconParts {
    HICON icon = nullptr;
    ICONINFO info{};
    HDC dc = nullptr;
    ~IconParts() {
        if (dc) ReleaseDC(nullptr, dc);
        if (info.hbmColor) DeleteObject(info.hbmColor);
        if (info.hbmMask) DeleteObject(info.hbmMask);
        if (icon) DestroyIcon(icon);
    }
};

// The bitmap as 32-bit top-down BGRA rows of `width` x `height`.
bool read_pixels(HDC dc, HBITMAP bitmap, int width, int height, std::vector<std::uint8_t>& out) {
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = width;
    // A negative height asks GetDIBits for top-down rows, so row 0 is the top of the icon.
    bmi.bmiHeader.biHeight = -height;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    out.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    // This succeeds only when all `height` scan lines were copied.
    return GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), out.data(), &bmi, DIB_RGB_COLORS) == height;
}

}  // namespace

IconSize large_icon_size() { return {GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)}; }

std::optional<platform::Icon> load_icon_resource(int id, IconSize size) {
    const int width = size.width < 1 ? kFallbackSize : size.width;
    const int height = size.height < 1 ? kFallbackSize : size.height;
    IconParts parts;
    parts.icon = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
    if (!parts.icon || !GetIconInfo(parts.icon, &parts.info)) return std::nullopt;
    if (!parts.info.hbmColor) return std::nullopt;  // monochrome
    parts.dc = GetDC(nullptr);
    if (!parts.dc) return std::nullopt;

    std::vector<std::uint8_t> pixels;
    if (!read_pixels(parts.dc, parts.info.hbmColor, width, height, pixels)) return std::nullopt;
    bool no_alpha = true;
    // The loop stops at the first nonzero alpha byte (offset 3 of each pixel). An icon whose alpha
    // bytes are all zero counts as having no alpha channel.
    for (std::size_t i = 3; i < pixels.size() && no_alpha; i += 4) no_alpha = pixels[i] == 0;
    if (no_alpha) {
        std::vector<std::uint8_t> mask;
        if (!parts.info.hbmMask || !read_pixels(parts.dc, parts.info.hbmMask, width, height, mask)) return std::nullopt;
        // Where the mask reads 0, the pixel becomes opaque (255). Everywhere else it becomes fully
        // transparent.
        for (std::size_t i = 0; i < pixels.size(); i += 4) pixels[i + 3] = mask[i] == 0 ? 255 : 0;
    }
    // Swapping bytes 0 and 2 of each pixel turns BGRA into RGBA.
    for (std::size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
    return platform::Icon{.width = static_cast<std::uint32_t>(width),
                          .height = static_cast<std::uint32_t>(height),
                          .rgba = std::move(pixels)};
}

}  // namespace penvasto::platform::windows

namespace penvasto {

std::optional<platform::Icon> load_default_window_icon(IconSize large_icon) {
    return platform::windows::load_icon_resource(platform::windows::kProgramIconId, large_icon);
}

}  // namespace penvasto
