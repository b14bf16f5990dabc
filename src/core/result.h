// Errors as values: a command or helper either yields its value or a failure text that is
// shown to the user unchanged.
#pragma once
#include <expected>
#include <string>

namespace velkor {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace velkor
