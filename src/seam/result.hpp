#pragma once

#include <string>

#include <tl/expected.hpp>

namespace pelmora {

// A failure as a value: a short Spanish description that can be shown or reported as it is.
struct Error {
  std::string message;
};

template <class T = void>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error{std::move(message)});
}

}  // namespace pelmora
