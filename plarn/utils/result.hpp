#pragma once
// A value or an error, for the preset library's fallible operations.
#include <utility>
#include <variant>

namespace plarn::presets {

template <class T, class E>
class Result {
public:
    static Result success(T value) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

    bool ok() const noexcept { return store_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // Both accessors require the matching state (checked: std::get throws otherwise).
    const T& value() const& { return std::get<0>(store_); }
    T& value() & { return std::get<0>(store_); }
    T&& value() && { return std::get<0>(std::move(store_)); }
    const E& error() const& { return std::get<1>(store_); }

private:
    template <std::size_t I, class A>
    Result(std::in_place_index_t<I> tag, A&& a) : store_(tag, std::forward<A>(a)) {}

    std::variant<T, E> store_;
};

}  // namespace plarn::presets
