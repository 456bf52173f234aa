#pragma once
// Errors as values: a call that can fail gives Result<T>, or Status when there is nothing to give.

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace shell {

struct Error {
    std::string message;
};

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    const Error& error() const { return std::get<1>(v_); }
    T value_or(T fallback) const { return ok() ? value() : std::move(fallback); }

  private:
    std::variant<T, Error> v_;
};

struct Ok {};
using Status = Result<Ok>;
inline Status ok() {
    return Ok{};
}
inline Error fail(std::string message) {
    return Error{std::move(message)};
}

// A broken invariant. Thrown, and caught at the top of the thread or task it ends
// (the main thread's guard stops the program, see App).
struct FatalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
[[noreturn]] inline void fatal(const std::string& message) {
    throw FatalError(message);
}
// A fatal error on the main thread ends the process with this code.
inline constexpr int kFatalExitCode = 70;

}  // namespace shell
