/*
 * Writes bundle directories for detection tests. write_info_plist builds a dictionary of string
 * entries with libplist, encodes it as XML or binary, copies the bytes into a std::string and
 * writes them to Contents/Info.plist. make_bundle creates Contents first and writes the plist only
 * for a non-empty version.
 */
#include "support/bundle_fixture.hpp"

#include <stdexcept>

#include <plist/plist.h>

#include "support/temp_home.hpp"

namespace kvo::test {

void write_info_plist(const std::filesystem::path& bundle,
                      const std::vector<std::pair<std::string, std::string>>& strings, PlistFormat format) {
    plist_t dict = plist_new_dict();
    for (const auto& [key, value] : strings)
        plist_dict_set_item(dict, key.c_str(), plist_new_string(value.c_str()));
    char* data = nullptr;
    uint32_t length = 0;
    if (format == PlistFormat::Xml)
        plist_to_xml(dict, &data, &length);
    else
        plist_to_bin(dict, &data, &length);
    // The dictionary is freed before the null check, so a failed encoding leaves nothing of it
    // behind; the encoded buffer is copied out because it must go back through the free call that
    // matches its format.
    plist_free(dict);
    if (!data)
        throw std::runtime_error("plist encoding failed");
    std::string bytes(data, length);
    if (format == PlistFormat::Xml)
        plist_to_xml_free(data);
    else
        plist_to_bin_free(data);
    write_file(bundle / "Contents" / "Info.plist", bytes);
}

void make_bundle(const std::filesystem::path& bundle, const std::string& version, PlistFormat format) {
    std::filesystem::create_directories(bundle / "Contents");
    if (!version.empty())
        write_info_plist(bundle, {{"CFBundleShortVersionString", version}}, format);
}

} // namespace kvo::test
