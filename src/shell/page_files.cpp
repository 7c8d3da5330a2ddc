/*
 * Builds page addresses under PAGE_ORIGIN, tests addresses against it, and finds one page file by
 * exact key in an embedded table.
 */
#include "shell/page_files.hpp"

namespace kvo::shell {

std::string page_address(std::string_view page) { return std::string(PAGE_ORIGIN) + "/" + std::string(page); }

bool is_page_address(std::string_view address) {
    return address.starts_with(PAGE_ORIGIN) && address.size() > PAGE_ORIGIN.size() &&
           address[PAGE_ORIGIN.size()] == '/';
}

std::optional<embedded::Asset> find_page_file(std::span<const embedded::File> files, std::string_view path) {
    for (const auto& file : files) {
        if (file.key != path)
            continue;
        auto bytes = embedded::unpack(file.brotli);
        // A file that fails to unpack gives no result, the same as one that is not found.
        if (!bytes)
            return std::nullopt;
        return embedded::Asset{std::move(*bytes), std::string(embedded::content_type_for(path))};
    }
    return std::nullopt;
}

} // namespace kvo::shell
