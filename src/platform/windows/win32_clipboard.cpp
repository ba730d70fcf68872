/*
 * The system clipboard through user32: text as CF_UNICODETEXT, plus a whole-clipboard snapshot and
 * restore. Every operation first opens the clipboard through OpenClipboardScope, which retries
 * while another program holds it and closes it when the scope ends. read_all copies the bytes of
 * every global-memory format, keyed by a format name, up to a byte limit. set_all turns those
 * names back into ids and puts the bytes back. Memory for writes is prepared before the clipboard
 * is opened, so the clipboard is held only while the data is handed over.
 */
#include "platform/windows/win32_clipboard.hpp"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "platform/windows/wide_text.hpp"

namespace penvasto::platform::windows {
namespace {

// At most ten attempts with a pause after each failure, so a busy clipboard costs about 100 ms
// before the call gives up.
constexpr int kOpenTries = 10;
constexpr DWORD kOpenPauseMs = 10;

class OpenClipboardScope {
public:
    OpenClipboardScope() {
        for (int i = 0; i < kOpenTries && !open_; ++i) {
            open_ = OpenClipboard(nullptr) != 0;
            if (!open_) Sleep(kOpenPauseMs);
        }
    }
    ~OpenClipboardScope() {
        if (open_) CloseClipboard();
    }
    OpenClipboardScope(const OpenClipboardScope&) = delete;
    OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
    bool open() const { return open_; }

private:
    bool open_ = false;
};

std::string busy() { return "the clipboard is in use by another program"; }

// Formats whose handle is a block of global memory: their bytes are the data.
// The others (bitmaps, palettes, metafiles, private and GDI handles) are not.
bool is_global_memory(UINT format) {
    // Ids in this range come from RegisterClipboardFormat, and their data is taken to be global
    // memory.
    if (format >= 0xC000 && format <= 0xFFFF) return true;  // registered by name
    switch (format) {
    case CF_TEXT: case CF_SYLK: case CF_DIF: case CF_TIFF: case CF_OEMTEXT: case CF_DIB: case CF_PENDATA: case CF_RIFF:
    case CF_WAVE: case CF_UNICODETEXT: case CF_HDROP: case CF_LOCALE: case CF_DIBV5: case CF_DSPTEXT:
        return true;
    default:
        return false;
    }
}

// A registered format by its name (ids are only good for this session); a
// standard one by its number.
std::string format_name(UINT format) {
    // When the name cannot be read, a registered id falls back to "#" and its number, just like a
    // standard format.
    if (format >= 0xC000) {
        wchar_t name[256];
        const int length = GetClipboardFormatNameW(format, name, 256);
        if (length > 0) return narrow(std::wstring_view(name, static_cast<std::size_t>(length)));
    }
    return "#" + std::to_string(format);
}

UINT format_id(const std::string& name) {
    // "#13" gives format 13 and "#abc" gives 0, which set_all turns into an error. A bare "#" is
    // one character long, so it is registered as a name.
    if (name.size() > 1 && name[0] == '#') {
        try {
            return static_cast<UINT>(std::stoul(name.substr(1)));
        } catch (const std::exception&) {
            return 0;
        }
    }
    // Registering a name that is already registered gives its existing id, so names read in an
    // earlier session map to the ids of this one.
    return RegisterClipboardFormatW(widen(name).c_str());
}

}  // namespace

Expected<std::optional<std::string>, std::string> Win32Clipboard::read_text() {
    OpenClipboardScope scope;
    if (!scope.open()) return Unexpected(busy());
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    // A clipboard with no text is not an error: it gives an empty optional.
    if (!data) return std::optional<std::string>();
    const auto* text = static_cast<const wchar_t*>(GlobalLock(data));
    if (!text) return std::optional<std::string>();
    // The block may be larger than the text, so the scan stops at the first null character or at
    // the end of the block, whichever comes first.
    const std::size_t limit = GlobalSize(data) / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < limit && text[length] != L'\0') ++length;
    std::optional<std::string> out = narrow(std::wstring_view(text, length));
    GlobalUnlock(data);
    return out;
}

Status Win32Clipboard::set_text(std::string_view text) {
    const std::wstring wide = widen(text);
    // One more character for the terminating null, which is copied along with the text.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
    if (!memory) return Unexpected(error_text(GetLastError()));
    auto* target = static_cast<wchar_t*>(GlobalLock(memory));
    std::memcpy(target, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    OpenClipboardScope scope;
    if (!scope.open()) {
        GlobalFree(memory);
        return Unexpected(busy());
    }
    // Removes the other formats, so that only the new text remains.
    EmptyClipboard();
    if (!SetClipboardData(CF_UNICODETEXT, memory)) {
        const DWORD err = GetLastError();
        GlobalFree(memory);  // still ours when the system refused it
        return Unexpected(error_text(err));
    }
    // After SetClipboardData succeeds the system owns the memory, so it is not freed here.
    return {};
}

Status Win32Clipboard::clear() {
    OpenClipboardScope scope;
    if (!scope.open()) return Unexpected(busy());
    if (!EmptyClipboard()) return Unexpected(error_text(GetLastError()));
    return {};
}

Expected<ClipboardContent, std::string> Win32Clipboard::read_all(std::size_t limit) {
    OpenClipboardScope scope;
    if (!scope.open()) return Unexpected(busy());
    std::vector<UINT> formats;
    // EnumClipboardFormats returns 0 both at the end of the list and on failure; clearing the last
    // error first is what tells the two apart.
    SetLastError(ERROR_SUCCESS);
    for (UINT f = EnumClipboardFormats(0); f != 0; f = EnumClipboardFormats(f)) formats.push_back(f);
    if (const DWORD err = GetLastError(); err != ERROR_SUCCESS) return Unexpected(error_text(err));
    auto listed = [&](UINT f) { return std::find(formats.begin(), formats.end(), f) != formats.end(); };
    // The system makes a bitmap and its palette from a device-independent one again.
    const bool has_dib = listed(CF_DIB) || listed(CF_DIBV5);
    ClipboardContent content;
    std::size_t total = 0;
    for (const UINT f : formats) {
        if (has_dib && (f == CF_BITMAP || f == CF_PALETTE)) continue;
        // One format that cannot be copied makes the whole read fail rather than return a partial
        // snapshot.
        if (!is_global_memory(f)) return Unexpected("the clipboard holds " + format_name(f) + ", which cannot be kept");
        HANDLE data = GetClipboardData(f);
        // Listed but not rendered by its owner: nobody can have it.
        if (!data) continue;
        const SIZE_T size = GlobalSize(data);
        // The limit counts GlobalSize, which can exceed the data itself. With a limit of 100, two
        // 60-byte formats reach 120 and the read fails.
        total += size;
        if (total > limit) return Unexpected("the clipboard holds more than " + std::to_string(limit) + " bytes");
        const void* bytes = GlobalLock(data);
        if (!bytes && size > 0) return Unexpected("the clipboard's " + format_name(f) + " cannot be read");
        ClipboardItem item;
        item.format = format_name(f);
        // A zero-size block that cannot be locked gives an item with no bytes.
        if (bytes) item.bytes.assign(static_cast<const char*>(bytes), size);
        GlobalUnlock(data);
        content.push_back(std::move(item));
    }
    return content;
}

Status Win32Clipboard::set_all(const ClipboardContent& content) {
    // Restoring an empty snapshot just empties the clipboard.
    if (content.empty()) return clear();
    std::vector<std::pair<UINT, HGLOBAL>> prepared;
    auto release = [&](std::size_t from) {
        for (std::size_t i = from; i < prepared.size(); ++i) GlobalFree(prepared[i].second);
    };
    for (const auto& item : content) {
        const UINT format = format_id(item.format);
        // An empty item still gets a one-byte block. A format id of 0, from an unparseable "#"
        // name, leaves memory null and fails here.
        HGLOBAL memory = format != 0 ? GlobalAlloc(GMEM_MOVEABLE, item.bytes.empty() ? 1 : item.bytes.size()) : nullptr;
        if (!memory) {
            const DWORD err = GetLastError();
            release(0);
            return Unexpected(error_text(err));
        }
        if (!item.bytes.empty()) {
            std::memcpy(GlobalLock(memory), item.bytes.data(), item.bytes.size());
            GlobalUnlock(memory);
        }
        prepared.emplace_back(format, memory);
    }
    OpenClipboardScope scope;
    if (!scope.open()) {
        release(0);
        return Unexpected(busy());
    }
    EmptyClipboard();
    // If the third format is refused, the first two stay on the clipboard and the blocks from the
    // third onward are freed.
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        if (!SetClipboardData(prepared[i].first, prepared[i].second)) {
            const DWORD err = GetLastError();
            release(i);  // the ones before belong to the system now
            return Unexpected(error_text(err));
        }
    }
    return {};
}

}  // namespace penvasto::platform::windows
