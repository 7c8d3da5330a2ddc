#include "shell/page_files.hpp"

#include <brotli/decode.h>
#include <string>

namespace kvo::shell {

namespace {

std::optional<std::string> unpack(std::string_view brotli) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state)
        return std::nullopt;
    std::string out;
    std::size_t available_in = brotli.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(brotli.data());
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t chunk[64 * 1024];
        std::size_t available_out = sizeof(chunk);
        std::uint8_t* next_out = chunk;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk), sizeof(chunk) - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS)
        return std::nullopt;
    return out;
}

} // namespace

std::string page_address(std::string_view page) { return std::string(PAGE_ORIGIN) + "/" + std::string(page); }

bool is_page_address(std::string_view address) {
    return address.starts_with(PAGE_ORIGIN) && address.size() > PAGE_ORIGIN.size() &&
           address[PAGE_ORIGIN.size()] == '/';
}

std::optional<embedded::Asset> find_page_file(std::span<const embedded::File> files, std::string_view path) {
    for (const auto& file : files) {
        if (file.key != path)
            continue;
        auto bytes = unpack(file.brotli);
        if (!bytes)
            return std::nullopt;
        return embedded::Asset{std::move(*bytes), std::string(embedded::content_type_for(path))};
    }
    return std::nullopt;
}

} // namespace kvo::shell
