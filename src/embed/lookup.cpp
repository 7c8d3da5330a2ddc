#include "embed/embedded.hpp"

namespace kvo::embedded {

std::optional<Asset> lookup(std::string_view) { return std::nullopt; }

std::string_view content_type_for(std::string_view) { return "application/octet-stream"; }

} // namespace kvo::embedded
