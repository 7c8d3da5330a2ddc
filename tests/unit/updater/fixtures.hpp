#pragma once

// Release fixtures made at test time: minisign key pairs, signatures, tar.gz archives,
// and a scripted fetcher standing in for the network.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "updater/updater.hpp"

namespace kvo::test::updater_fixtures {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const fs::path& path, std::string_view data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

inline std::string base64_encode(std::string_view data) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        std::uint32_t group = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size()) group |= static_cast<unsigned char>(data[i + 1]) << 8;
        if (i + 2 < data.size()) group |= static_cast<unsigned char>(data[i + 2]);
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += i + 1 < data.size() ? alphabet[(group >> 6) & 63] : '=';
        out += i + 2 < data.size() ? alphabet[group & 63] : '=';
    }
    return out;
}

// A folder removed with everything in it at the end of the test.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kvo-updater-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Runs a shell command line built from fixed text and test-made paths; answers its output.
inline std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A minisign key pair made with the minisign tool, without a password.
struct KeyPair {
    TempDir dir;
    fs::path public_file = dir.path / "key.pub";
    fs::path secret_file = dir.path / "key.sec";

    KeyPair() {
        run("minisign -G -W -p " + quoted(public_file) + " -s " + quoted(secret_file) + " >/dev/null 2>&1");
    }
    // As the build setting holds it: Base64 of the two-line public-key file.
    std::string pubkey_base64() const { return base64_encode(read_file(public_file)); }

    // The .minisig text for `data`; `legacy` signs the bytes themselves ("Ed") instead of their hash.
    std::string sign(std::string_view data, bool legacy = false, std::string trusted = "kvo hub release") const {
        auto file = dir.path / "payload";
        write_file(file, data);
        fs::remove(dir.path / "payload.minisig");
        run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(secret_file) + " -m " + quoted(file) +
            " -t '" + trusted + "' >/dev/null 2>&1");
        return read_file(dir.path / "payload.minisig");
    }
};

// Line `index` of a signature file, changed by `edit`.
inline std::string edit_line(const std::string& text, std::size_t index,
                             const std::function<std::string(std::string)>& edit) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    lines.at(index) = edit(lines.at(index));
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    return out;
}

// A Base64 line with one bit changed in its decoded byte `from_end` places before the last.
inline std::string flip_decoded_byte(const std::string& base64_line, std::size_t from_end = 0) {
    auto bytes = *kvo::updater::base64_decode(base64_line);
    bytes[bytes.size() - 1 - from_end] ^= 0x01;
    return base64_encode(bytes);
}

// Two key pairs made once per test suite (the tool is slow): ours and a stranger's.
class WithKeyPairs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_key = new KeyPair;
        s_other = new KeyPair;
    }
    static void TearDownTestSuite() {
        delete s_key;
        delete s_other;
        s_key = s_other = nullptr;
    }
    static inline KeyPair* s_key = nullptr;
    static inline KeyPair* s_other = nullptr;
};

struct ArchiveEntry {
    std::string name;
    enum Type { file, folder, symlink, hardlink, fifo } type = file;
    std::string content; // file body, or the target of a link
    unsigned mode = 0644;
};

// A .tar.gz (pax) written with libarchive, so entries can hold any name, "../" included.
inline std::string make_tar_gz(const std::vector<ArchiveEntry>& entries) {
    std::vector<char> buffer(1 << 20);
    size_t used = 0;
    archive* out = archive_write_new();
    archive_write_set_format_pax_restricted(out);
    archive_write_add_filter_gzip(out);
    archive_write_open_memory(out, buffer.data(), buffer.size(), &used);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.mode);
        switch (e.type) {
        case ArchiveEntry::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
            break;
        case ArchiveEntry::folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case ArchiveEntry::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.c_str());
            break;
        case ArchiveEntry::hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.content.c_str());
            break;
        case ArchiveEntry::fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        }
        archive_write_header(out, entry);
        if (e.type == ArchiveEntry::file && !e.content.empty())
            archive_write_data(out, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(out);
    archive_write_free(out);
    return std::string(buffer.data(), used);
}

// The program folder of a given version: its mark, a script that prints the version, and a data file.
inline std::vector<ArchiveEntry> program_entries(const std::string& version) {
    return {
        {"./", ArchiveEntry::folder, "", 0755},
        {std::string("./") + kvo::updater::PROGRAM_MARK, ArchiveEntry::file, "program folder\n"},
        {"./kvo-hub", ArchiveEntry::file, "#!/bin/sh\necho " + version + "\n", 0755},
        {"./resources/", ArchiveEntry::folder, "", 0755},
        {"./resources/notes.txt", ArchiveEntry::file, "release " + version + "\n"},
    };
}

// Every path under `root` with its content (links: "-> target"), to prove nothing changed.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        auto name = fs::relative(it->path(), root).string();
        if (it->is_symlink())
            tree[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            tree[name] = read_file(it->path());
        else
            tree[name] = "<dir>";
    }
    return tree;
}

// Scripted network: answers per address, with an optional different final address (a redirect).
struct FakeNet {
    struct Answer {
        long status = 200;
        std::string body;
        std::string final_url; // empty: the requested address
    };
    std::map<std::string, Answer> answers;
    std::vector<std::string> requested;

    kvo::updater::Fetcher fetcher() {
        return [this](const net::Request& request, const std::function<bool(const net::Head&)>& on_head,
                      const std::function<bool(std::string_view)>& on_data) -> tl::expected<net::Head, net::Error> {
            requested.push_back(request.url);
            auto it = answers.find(request.url);
            if (it == answers.end())
                return tl::unexpected(net::Error{net::Error::Stage::before_head, "connection refused"});
            net::Head head{it->second.status, it->second.body.size(),
                           it->second.final_url.empty() ? request.url : it->second.final_url};
            if (!on_head(head))
                return tl::unexpected(net::Error{net::Error::Stage::in_body, "stopped"});
            // Several pieces, as a real transfer delivers them.
            constexpr std::size_t piece = 1000;
            for (std::size_t at = 0; at < it->second.body.size(); at += piece)
                if (!on_data(std::string_view(it->second.body).substr(at, piece)))
                    return tl::unexpected(net::Error{net::Error::Stage::in_body, "stopped"});
            return head;
        };
    }
};

} // namespace kvo::test::updater_fixtures
