#pragma once

// Bundles on disk for detection tests, with an Info.plist written by libplist.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kvo::test {

enum class PlistFormat { Xml, Binary };

// Writes `bundle`/Contents/Info.plist: a dictionary of the given string entries.
void write_info_plist(const std::filesystem::path& bundle,
                      const std::vector<std::pair<std::string, std::string>>& strings,
                      PlistFormat format = PlistFormat::Xml);

// A bundle whose Info.plist names `version` as CFBundleShortVersionString; no plist when empty.
void make_bundle(const std::filesystem::path& bundle, const std::string& version,
                 PlistFormat format = PlistFormat::Xml);

} // namespace kvo::test
