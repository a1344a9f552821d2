#pragma once

#include <string>
#include <utility>
#include <variant>

namespace kestrova {

// A failure carries the Spanish message that reaches the page unchanged.
struct Failure {
    std::string message;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

// Value or message: commands and operations return this instead of throwing, so nothing
// crosses the command boundary as an exception.
template <class T>
class [[nodiscard]] Outcome {
  public:
    Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Outcome(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& message() const { return std::get<1>(state_).message; }
    Failure failure() const { return std::get<1>(state_); }

  private:
    std::variant<T, Failure> state_;
};

// For operations whose success carries nothing.
struct Done {};
using Status = Outcome<Done>;
inline Status done() { return Done{}; }

}  // namespace kestrova
