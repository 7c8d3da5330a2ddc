/*
 * Unpacks a gzip-compressed tar release into a hidden staging folder beside the installed program,
 * then swaps it in by rename. install_archive first checks the target with check_program_folder
 * and creates the staging folder. It then calls unpack, which vets each entry's path, type, link
 * target, count and total size before libarchive writes it under the staging root, and afterwards
 * check_links resolves every link on disk. check_release then requires the program mark and an
 * executable regular file before the old folder is renamed aside and the staging folder renamed
 * into its place. RemoveOnExit guards both the staging folder and the displaced old copy, so
 * whichever is left over is deleted when install_archive returns.
 */
#include <memory>
#include <system_error>

#include <archive.h>
#include <archive_entry.h>

#include "core/uuid.hpp"
#include "updater/updater.hpp"

namespace kvo::updater {

namespace fs = std::filesystem;

namespace {

// Caps on the entry count and on the summed bytes of regular-file data; both are checked while
// reading, so unpack stops as soon as either is passed.
constexpr std::size_t MAX_ENTRIES = 100'000;
constexpr std::uint64_t MAX_UNPACKED_BYTES = 4ull << 30; // 4 GiB
// Mode and modification time are restored from each entry; the two secure flags make libarchive
// refuse to write through an existing link and refuse paths with "..", backing the checks done in
// unpack.
constexpr int WRITE_FLAGS = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                            ARCHIVE_EXTRACT_SECURE_NODOTDOT;
// Applied by masking in unpack, so an archived mode of 04755 is written as 0755.
constexpr unsigned PERMISSION_BITS = 0777; // no setuid, setgid or sticky bits from the archive

using ReadArchive = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<struct archive, decltype(&archive_write_free)>;

// Builds "<ERR_ARCHIVE>: why" and appends ": name" only when a name is given, so archive-level
// failures carry no entry name.
Result<void> refuse(std::string_view why, std::string_view name = {}) {
    std::string text = std::string(ERR_ARCHIVE) + ": " + std::string(why);
    if (!name.empty())
        text += ": " + std::string(name);
    return Err(text);
}

// Split at "/" with empty and "." pieces dropped.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        auto at = path.find('/');
        auto part = path.substr(0, at);
        // For "./a//b/" the pieces are "a" and "b"; ".." is kept so callers can see and reject it.
        if (!part.empty() && part != ".")
            parts.push_back(part);
        if (at == std::string_view::npos)
            break;
        path.remove_prefix(at + 1);
    }
    return parts;
}

// The entry's path relative to the root; nothing when absolute or holding "..".
std::optional<fs::path> relative_entry_path(std::string_view name) {
    // An empty name or one starting with "/" is rejected outright; a name such as "./" yields an
    // empty path, which unpack treats as the root entry.
    if (name.empty() || name.front() == '/')
        return std::nullopt;
    fs::path out;
    for (auto part : components(name)) {
        // Any ".." component rejects the whole name, even "a/../b", which would stay inside.
        if (part == "..")
            return std::nullopt;
        out /= fs::path(std::string(part));
    }
    return out;
}

// A link's target, read from the link's own folder, must not climb above the root.
bool link_target_inside(const fs::path& link, std::string_view target) {
    if (target.empty() || target.front() == '/')
        return false;
    // Depth starts at the number of folders above the link: for link "a/b/l" it is 2, so target
    // "../../x" goes 1, 0, 1 and passes, while "../../../x" reaches -1 and fails. The check is
    // lexical only, which is why check_links resolves links again on disk.
    long depth = static_cast<long>(components(link.parent_path().string()).size());
    for (auto part : components(target)) {
        depth += part == ".." ? -1 : 1;
        if (depth < 0)
            return false;
    }
    return true;
}

bool inside(const fs::path& path, const fs::path& root) {
    // Component-wise prefix test: true when every component of root matches the start of path, so
    // "/r/x" lies in "/r" while "/rx" does not.
    auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return r == root.end();
}

// After unpacking: every link, followed through any chain of links, resolves inside the root.
Result<void> check_links(const fs::path& root) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_symlink(ec))
            continue;
        // weakly_canonical follows links, including chains through other unpacked links, so
        // targets that passed the lexical check but resolve elsewhere are caught; a resolution
        // error also counts as outside.
        auto resolved = fs::weakly_canonical(it->path(), ec);
        if (ec || !inside(resolved, root))
            return refuse("link points outside", it->path().lexically_relative(root).string());
    }
    // An iteration error, as opposed to a bad link, is reported as an install failure.
    if (ec)
        return Err(std::string(ERR_INSTALL) + ": " + ec.message());
    return {};
}

Result<void> unpack(std::string_view bytes, const fs::path& root) {
    ReadArchive in(archive_read_new(), &archive_read_free);
    WriteArchive out(archive_write_disk_new(), &archive_write_free);
    if (!in || !out)
        return Err(ERR_INSTALL);
    // Only gzip-filtered tar is enabled, so any other format fails at open or at the first header.
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    archive_write_disk_set_options(out.get(), WRITE_FLAGS);
    if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return refuse("not a .tar.gz");

    std::size_t entries = 0;
    std::uint64_t unpacked = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(in.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // Warnings are accepted; only results ranking below ARCHIVE_WARN (failed or fatal) stop
        // the unpack, using libarchive's message when it has one.
        if (status < ARCHIVE_WARN)
            return refuse(archive_error_string(in.get()) ? archive_error_string(in.get()) : "unreadable");
        // Counted before any vetting, so the root entry and the entry that is then refused both
        // count toward MAX_ENTRIES.
        if (++entries > MAX_ENTRIES)
            return refuse("too many entries");

        const char* raw_name = archive_entry_pathname(entry);
        std::string name = raw_name ? raw_name : "";
        auto relative = relative_entry_path(name);
        if (!relative)
            return refuse("entry escapes the folder", name);
        if (archive_entry_hardlink(entry))
            return refuse("hard links are not accepted", name);
        auto type = archive_entry_filetype(entry);
        // Only regular files, folders and symbolic links pass; devices, fifos and sockets are
        // refused.
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            return refuse("unsupported entry type", name);
        // An empty relative path (such as "./") is the staging root itself: it is skipped, and
        // allowed only when it is a folder.
        if (relative->empty()) {
            if (type != AE_IFDIR)
                return refuse("entry escapes the folder", name);
            continue; // the root itself
        }
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            // A link with no target text counts as pointing outside.
            if (!target || !link_target_inside(*relative, target))
                return refuse("link points outside", name);
        }

        // The entry is rewritten to an absolute path under root, so libarchive writes into staging
        // and not into the process's current folder.
        archive_entry_set_pathname(entry, (root / *relative).c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & PERMISSION_BITS);
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
            return refuse(archive_error_string(out.get()) ? archive_error_string(out.get()) : "cannot write", name);
        if (type == AE_IFREG) {
            for (;;) {
                const void* block = nullptr;
                size_t size = 0;
                la_int64_t offset = 0;
                int r = archive_read_data_block(in.get(), &block, &size, &offset);
                if (r == ARCHIVE_EOF)
                    break;
                if (r < ARCHIVE_WARN)
                    return refuse("truncated", name);
                // The size cap is checked before the block is written, so no data past the cap
                // reaches disk.
                unpacked += size;
                if (unpacked > MAX_UNPACKED_BYTES)
                    return refuse("too large");
                if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
                    return Err(std::string(ERR_INSTALL) + ": " + name);
            }
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
            return Err(std::string(ERR_INSTALL) + ": " + name);
    }
    // Closing completes what libarchive deferred for earlier entries, so it must succeed before
    // the tree is judged.
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return Err(ERR_INSTALL);
    // An archive holding only the root entry counts entries yet leaves root empty; both cases are
    // refused.
    if (entries == 0 || fs::is_empty(root))
        return refuse("empty");
    // Links are checked only once everything is written, since a link's target may be an entry
    // unpacked after it.
    return check_links(root);
}

// Removes the folder on scope exit unless released.
struct RemoveOnExit {
    fs::path path;
    // Errors from remove_all are dropped; clearing path beforehand disarms the removal.
    ~RemoveOnExit() {
        if (!path.empty()) {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    }
};

Result<void> install_error(std::string_view why) { return Err(std::string(ERR_INSTALL) + ": " + std::string(why)); }

// The program folder as given, without a trailing separator.
fs::path folder_of(const fs::path& target_path) {
    // For "/opt/app/" lexically_normal keeps the trailing separator as an empty filename, so its
    // parent "/opt/app" is taken; "/opt/app" stays as is.
    fs::path target = target_path.lexically_normal();
    if (!target.has_filename())
        target = target.parent_path();
    return target;
}

// A regular file, not a link to one.
bool regular_file_at(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow the link, so a link to a file fails; an error yields a status
    // that is not a regular file.
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// The unpacked release must be a whole program: its mark and an executable it can be started from.
Result<void> check_release(const fs::path& root, std::string_view executable) {
    if (!regular_file_at(root / PROGRAM_MARK))
        return install_error(std::string("the archive lacks ") + PROGRAM_MARK);
    std::error_code ec;
    auto program = root / std::string(executable);
    auto status = fs::symlink_status(program, ec);
    // The executable must be a regular file, not a link, with the owner execute bit set.
    if (ec || !fs::is_regular_file(status) || (status.permissions() & fs::perms::owner_exec) == fs::perms::none)
        return install_error("the archive lacks the executable " + std::string(executable));
    return {};
}

} // namespace

Result<void> check_program_folder(const fs::path& target_path) {
    auto target = folder_of(target_path);
    std::error_code ec;
    // Refuses an empty path, the file-system root and anything that is not an existing folder.
    if (target.empty() || target == target.root_path() || !fs::is_directory(target, ec))
        return install_error("no program folder at " + target.string());
    // Anything else (a build folder, ~/.local/bin) holds more than the program: never replace it.
    if (!regular_file_at(target / PROGRAM_MARK))
        return install_error(target.string() + " is not a program folder of its own (no " + PROGRAM_MARK + ")");
    return {};
}

Result<void> install_archive(std::string_view archive_bytes, const fs::path& target_path, std::string_view executable) {
    // The executable must be a single path component, so root / executable in check_release stays
    // inside the release.
    if (executable.empty() || executable.find('/') != std::string_view::npos || executable == "." || executable == "..")
        return install_error("bad executable name");
    if (auto ours = check_program_folder(target_path); !ours)
        return ours;
    auto target = folder_of(target_path);
    std::error_code ec;
    // A relative target such as "app" has an empty parent, so "." is used; canonical resolves the
    // parent so staging, the old copy and the program share one real folder.
    auto parent = fs::canonical(target.parent_path().empty() ? fs::path(".") : target.parent_path(), ec);
    if (ec)
        return install_error(ec.message());
    auto name = target.filename().string();
    auto installed = parent / name;
    // A fresh random suffix keeps the staging and old folder names from colliding with leftovers
    // of earlier runs.
    auto suffix = uuid_v4_hex();
    if (!suffix)
        return install_error(suffix.error());

    // Staging and the old copy live beside the program: same file system, so rename works.
    RemoveOnExit staging{parent / ("." + name + ".new-" + *suffix)};
    // create_directory returns false when the folder already exists, so an existing folder of that
    // name is never reused.
    if (!fs::create_directory(staging.path, ec) || ec)
        return install_error("cannot create " + staging.path.string());
    // On any failure from here to the renames, staging's destructor deletes the partly unpacked
    // folder while the installed program is still untouched.
    if (auto unpacked = unpack(archive_bytes, staging.path); !unpacked)
        return unpacked;
    if (auto whole = check_release(staging.path, executable); !whole)
        return whole;

    auto old = parent / ("." + name + ".old-" + *suffix);
    // From here the installed folder is moved aside; between the two renames nothing is at the
    // installed path.
    fs::rename(installed, old, ec);
    if (ec)
        return install_error(ec.message());
    fs::rename(staging.path, installed, ec);
    // When the new folder cannot be moved in, the old one is moved back; an error from that move
    // is ignored and the first error is reported.
    if (ec) {
        std::error_code back;
        fs::rename(old, installed, back);
        return install_error(ec.message());
    }
    // Staging is now the installed program, so its removal is disarmed, and the displaced old copy
    // is deleted when the function returns.
    staging.path.clear();
    RemoveOnExit previous{old};
    return {};
}

} // namespace kvo::updater
