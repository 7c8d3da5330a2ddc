#pragma once

#include <string>

#include "core/result.hpp"

namespace kvo {

// A version-4 UUID from the operating system's random source, as 32 lowercase hexadecimal
// digits without hyphens; "random" when the source fails.
Result<std::string> uuid_v4_hex();

} // namespace kvo
