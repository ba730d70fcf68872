#pragma once
// std::expected where the standard library has it; a small stand-in where it
// does not (clang 14 with libstdc++ 12 hides <expected>, and the fuzz targets
// are built with clang).
#include <string>
#include <version>
#if defined(__cpp_lib_expected)
#include <expected>
namespace penvasto {
template <class T, class E> using Expected = std::expected<T, E>;
template <class E> using Unexpected = std::unexpected<E>;
}  // namespace penvasto
#else
#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>
namespace penvasto {

template <class E> class Unexpected {
public:
    explicit Unexpected(E e) : error_(std::move(e)) {}
    E& error() & { return error_; }
    E&& error() && { return std::move(error_); }
    const E& error() const& { return error_; }
private:
    E error_;
};
template <class E> Unexpected(E) -> Unexpected<E>;

template <class T, class E> class Expected {
public:
    Expected() requires std::is_void_v<T> : v_(std::in_place_index<0>) {}
    template <class U = T>
        requires(!std::is_void_v<T> && std::is_constructible_v<T, U &&>)
    Expected(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <class G> Expected(Unexpected<G> e) : v_(std::in_place_index<1>, std::move(e).error()) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    decltype(auto) value() & { assert(has_value()); if constexpr (!std::is_void_v<T>) return std::get<0>(v_); }
    decltype(auto) value() const& { assert(has_value()); if constexpr (!std::is_void_v<T>) return std::get<0>(v_); }
    decltype(auto) value() && { assert(has_value()); if constexpr (!std::is_void_v<T>) return std::move(std::get<0>(v_)); }
    decltype(auto) operator*() & { return value(); }
    decltype(auto) operator*() const& { return value(); }
    decltype(auto) operator*() && { return std::move(*this).value(); }
    auto* operator->() { return &std::get<0>(v_); }
    const auto* operator->() const { return &std::get<0>(v_); }
    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::move(std::get<1>(v_)); }

private:
    struct Unit {};
    std::variant<std::conditional_t<std::is_void_v<T>, Unit, T>, E> v_;
};
}  // namespace penvasto
#endif

namespace penvasto {
// A step that succeeds with nothing or fails with the failing step's message.
using Status = Expected<void, std::string>;
}  // namespace penvasto
