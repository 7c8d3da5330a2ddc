#pragma once

#include <string>
#include <tl/expected.hpp>

namespace kvo {

// A value or the error text that the page receives.
template <class T> using Result = tl::expected<T, std::string>;

inline tl::unexpected<std::string> Err(std::string text) { return tl::unexpected<std::string>(std::move(text)); }

} // namespace kvo
