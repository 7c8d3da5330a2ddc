#pragma once

#include <compare>
#include <string_view>

namespace kvo::catalog {

// Orders two version texts: leading lowercase "v"s dropped, pieces split at ".", "-", "+",
// each piece the number of its leading digits (0 when none or too large), missing parts 0.
// Never fails; 1.2 and 1.2.0 compare equal.
std::strong_ordering version_cmp(std::string_view first, std::string_view second);

} // namespace kvo::catalog
