#pragma once

#include <expected>
#include <string>

namespace pelmora {

// A failure as a value: a short Spanish description that can be shown or reported as it is.
struct Error {
  std::string message;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace pelmora
