#include "platform/linux/desktop/xcb_connection.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace penvasto::platform::linux_desktop {

namespace {
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T> using Reply = std::unique_ptr<T, FreeDeleter>;
}  // namespace

Expected<XcbConnection, std::string> XcbConnection::open() {
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        const char* display = std::getenv("DISPLAY");
        return Unexpected(std::string("cannot connect to the X display ") + (display ? display : "(DISPLAY unset)"));
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) {
        xcb_disconnect(connection);
        return Unexpected(std::string("the X display has no screen"));
    }
    return XcbConnection(connection, it.data->root);
}

XcbConnection::XcbConnection(XcbConnection&& other) noexcept
    : connection_(other.connection_), root_(other.root_), atoms_(std::move(other.atoms_)) {
    other.connection_ = nullptr;
}

XcbConnection::~XcbConnection() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
}

xcb_atom_t XcbConnection::atom(std::string_view name) {
    std::lock_guard lock(atoms_lock_);
    std::string key(name);
    if (auto found = atoms_.find(key); found != atoms_.end()) return found->second;
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(key.size()), key.data()), nullptr));
    if (!reply) return XCB_ATOM_NONE;
    atoms_.emplace(std::move(key), reply->atom);
    return reply->atom;
}

std::optional<std::vector<std::uint32_t>> XcbConnection::property32(xcb_window_t window, xcb_atom_t property,
                                                                    xcb_atom_t type) {
    if (window == XCB_WINDOW_NONE || property == XCB_ATOM_NONE) return std::nullopt;
    // 1024 words hold any list this program reads (_NET_WM_STATE, _NET_CLIENT_LIST of a desktop)
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, type, 0, 1024), nullptr));
    if (!reply || reply->format != 32 || reply->type != type) return std::nullopt;
    const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
    std::vector<std::uint32_t> values(count);
    if (count > 0) std::memcpy(values.data(), xcb_get_property_value(reply.get()), count * 4);
    return values;
}

std::optional<std::uint32_t> XcbConnection::cardinal(xcb_window_t window, std::string_view property) {
    auto values = property32(window, atom(property), XCB_ATOM_CARDINAL);
    if (!values || values->empty()) return std::nullopt;
    return values->front();
}

std::optional<xcb_window_t> XcbConnection::window_property(xcb_window_t window, std::string_view property) {
    auto values = property32(window, atom(property), XCB_ATOM_WINDOW);
    if (!values || values->empty()) return std::nullopt;
    return values->front();
}

bool XcbConnection::send_root_message(xcb_window_t window, std::string_view type, std::uint32_t d0,
                                      std::uint32_t d1, std::uint32_t d2, std::uint32_t d3, std::uint32_t d4) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(type);
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    event.data.data32[2] = d2;
    event.data.data32[3] = d3;
    event.data.data32[4] = d4;
    if (event.type == XCB_ATOM_NONE) return false;
    xcb_void_cookie_t cookie = xcb_send_event_checked(
        connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&event));
    Reply<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
    return !error;
}

bool XcbConnection::sync() {
    Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return reply != nullptr;
}

}  // namespace penvasto::platform::linux_desktop
