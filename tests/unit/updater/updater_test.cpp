/*
 * Drives Updater end to end against a fake network (FakeNet) or a loopback HTTP server, inside a
 * temporary tree where apps/kvo-hub is the installed 1.2.9 program beside unrelated neighbours.
 * Each test publishes a feed and a signed tar.gz, then calls check(), whose Release id is the
 * handle for download(), install() or download_and_install(). install() needs an earlier
 * download() of the same id. Success is judged by running the installed kvo-hub script, and a
 * refused update must leave a snapshot of the whole tree unchanged. install_archive is also called
 * directly to test the archive and program-folder rules on their own.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "support/http_server.hpp"
#include "updater/updater.hpp"

namespace kvo::updater {

using namespace kvo::test::updater_fixtures;

class UpdaterFlow : public WithKeyPairs {
protected:
    // Creates a runnable program that prints its version, a file only 1.2.9 has so a merge would
    // show, and the PROGRAM_MARK file that marks the folder as the program's own.
    void SetUp() override {
        write_file(m_program / "kvo-hub", "#!/bin/sh\necho 1.2.9\n");
        fs::permissions(m_program / "kvo-hub", fs::perms(0755));
        write_file(m_program / "old-only.txt", "from 1.2.9\n");
        write_file(m_program / PROGRAM_MARK, "program folder\n");
        // Neighbours of the program folder, which no update may touch.
        write_file(m_root.path / "apps" / "other-app" / "other-app", "#!/bin/sh\n");
        write_file(m_root.path / "apps" / "notes.txt", "mine\n");
    }

    // Config fields are feed address, public key, running version, program folder and fetcher.
    // feed_url is a parameter so cases can point the check at an http or file: address.
    Config config(std::string feed_url = FEED_URL) {
        return Config{std::move(feed_url), s_key->pubkey_base64(), "1.2.9", m_program, m_net.fetcher()};
    }

    // Serves `archive` at ARCHIVE_URL and a feed naming it with `signature_text` (Base64-encoded).
    nlohmann::json& publish(const std::string& version, const std::string& archive, const std::string& signature_text,
                            bool per_platform = true) {
        m_net.answers[ARCHIVE_URL] = {200, archive};
        // The feed's signature field holds the whole minisign signature text, Base64-encoded once
        // more.
        nlohmann::json source = {{"url", ARCHIVE_URL}, {"signature", base64_encode(signature_text)}};
        m_feed = {{"version", version}, {"notes", "Faster rack"}, {"pub_date", "2026-01-05T10:00:00Z"}};
        // With per_platform, a second platform entry that has only a url sits beside PLATFORM_KEY;
        // without it, url and signature go to the feed's top level.
        if (per_platform)
            m_feed["platforms"] = {{PLATFORM_KEY, source}, {"darwin-x86_64", {{"url", "https://x/y"}}}};
        else
            m_feed.update(source);
        serve_feed();
        return m_feed;
    }
    // The served body is a dump of m_feed taken at call time, so any edit to m_feed after publish
    // needs another serve_feed before the fake network sees it.
    void serve_feed() { m_net.answers[FEED_URL] = {200, m_feed.dump()}; }

    std::string program_output() { return run(quoted(m_program / "kvo-hub")); }

    // check, then download_and_install: the error text, "<none>" for no release, "" for success.
    std::string attempt(Updater& updater) {
        auto checked = updater.check();
        if (!checked)
            return checked.error();
        if (!*checked)
            return "<none>";
        // The id from check is the only link between the two calls; the progress callback is left
        // empty.
        auto installed = updater.download_and_install((*checked)->id, {});
        return installed ? "" : installed.error();
    }

    static inline const std::string FEED_URL = "https://static.test/plugins/updates/hub-latest.json";
    static inline const std::string ARCHIVE_URL = "https://static.test/plugins/updates/kvo-hub-1.3.0.tar.gz";

    TempDir m_root;
    // Members initialise in declaration order, so m_root exists before m_program is built from its
    // path.
    fs::path m_program = m_root.path / "apps" / "kvo-hub";
    FakeNet m_net;
    nlohmann::json m_feed;
};

TEST_F(UpdaterFlow, GoodUpdateReplacesTheProgramAndReportsProgress) {
    auto archive = make_tar_gz(program_entries("1.3.0"));
    publish("1.3.0", archive, s_key->sign(archive));
    Updater updater(config());

    auto checked = updater.check();
    ASSERT_TRUE(checked) << checked.error();
    ASSERT_TRUE(*checked);
    const Release& release = **checked;
    // rid echoes the handle and currentVersion the running version from config; the other fields
    // come from the published feed.
    EXPECT_EQ(release.to_json(), (Json{{"rid", release.id},
                                       {"version", "1.3.0"},
                                       {"currentVersion", "1.2.9"},
                                       {"notes", "Faster rack"},
                                       {"pubDate", "2026-01-05T10:00:00Z"},
                                       {"url", ARCHIVE_URL}}));
    // Checking alone must leave the old program in place.
    EXPECT_EQ(program_output(), "1.2.9\n");

    std::vector<Json> events;
    auto installed = updater.download_and_install(release.id, [&](const Json& e) { events.push_back(e); });
    ASSERT_TRUE(installed) << installed.error();

    EXPECT_EQ(program_output(), "1.3.0\n");
    EXPECT_EQ(read_file(m_program / "resources" / "notes.txt"), "release 1.3.0\n");
    EXPECT_FALSE(fs::exists(m_program / "old-only.txt")); // replaced as a whole, not merged
    auto apps = snapshot(m_root.path / "apps");
    EXPECT_EQ(apps.size(), 5u + 3u) << "no staging or old copy left beside it";
    EXPECT_EQ(apps["notes.txt"], "mine\n");
    EXPECT_EQ(apps["other-app/other-app"], "#!/bin/sh\n");

    // The expected sequence is one Started, then only Progress events, then one Finished. The
    // Progress chunk lengths must add up to the contentLength announced in Started.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", archive.size()}}}}));
    EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
    std::size_t received = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["event"], "Progress");
        received += events[i]["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(received, archive.size());
}

TEST_F(UpdaterFlow, SeparateDownloadAndInstallWithLegacySignatureAndTopLevelAddress) {
    auto archive = make_tar_gz(program_entries("1.3.0"));
    publish("1.3.0", archive, s_key->sign(archive, /*legacy=*/true), /*per_platform=*/false);
    Updater updater(config());
    auto checked = updater.check();
    ASSERT_TRUE(checked && *checked);
    auto id = (*checked)->id;

    // Installing before any download is refused, rather than starting a download.
    EXPECT_EQ(updater.install(id).error(), ERR_NOT_DOWNLOADED);
    std::uint64_t received = 0;
    std::optional<std::uint64_t> announced;
    // This form of callback receives each chunk's length and an optional announced total, which
    // here must equal the archive size.
    ASSERT_TRUE(updater.download(id, [&](std::size_t chunk, std::optional<std::uint64_t> total) {
        received += chunk;
        announced = total;
    }));
    EXPECT_EQ(received, archive.size());
    EXPECT_EQ(announced, archive.size());
    EXPECT_EQ(program_output(), "1.2.9\n") << "download alone changes nothing";

    ASSERT_TRUE(updater.install(id));
    EXPECT_EQ(program_output(), "1.3.0\n");
    EXPECT_EQ(updater.install(id).error(), ERR_NOT_DOWNLOADED) << "the bytes are used once";
}

TEST_F(UpdaterFlow, HandlesStayValidAndUnknownOnesAreRefused) {
    auto archive = make_tar_gz(program_entries("1.3.0"));
    publish("1.3.0", archive, s_key->sign(archive));
    Updater updater(config());
    auto first = updater.check();
    auto second = updater.check();
    ASSERT_TRUE(first && *first && second && *second);
    // Two checks of the same feed give the same id, so a handle from an earlier check stays
    // usable.
    EXPECT_EQ((*first)->id, (*second)->id);

    // The offset only produces an id no check has issued. All three entry points must refuse it
    // with ERR_NO_RELEASE.
    const std::uint64_t unknown = (*first)->id + 100;
    EXPECT_EQ(updater.download(unknown, {}).error(), ERR_NO_RELEASE);
    EXPECT_EQ(updater.install(unknown).error(), ERR_NO_RELEASE);
    EXPECT_EQ(updater.download_and_install(unknown, {}).error(), ERR_NO_RELEASE);
}

TEST_F(UpdaterFlow, EveryUnsafeOrUntrustedReleaseIsRefusedWithNothingChanged) {
    const auto good = make_tar_gz(program_entries("1.3.0"));
    // Appends entries to a complete 1.3.0 program, so any refusal comes from what was added.
    auto with_entries = [](std::vector<ArchiveEntry> extra) {
        auto entries = program_entries("1.3.0");
        entries.insert(entries.end(), extra.begin(), extra.end());
        return make_tar_gz(entries);
    };
    // Signed correctly, so only the archive check can stop them.
    auto signed_archive = [&](const std::string& archive) { publish("1.3.0", archive, s_key->sign(archive)); };
    // Signs the good archive, then edits one line of the signature text before publishing it.
    auto with_signature_line = [&](std::size_t index, const std::function<std::string(std::string)>& edit) {
        publish("1.3.0", good, edit_line(s_key->sign(good), index, edit));
    };
    auto flip = [](std::string base64_line) { return flip_decoded_byte(base64_line); };
    const std::string feed_url = FEED_URL;
    // The lambdas capture this by reference, so a case's arrange can repoint it before the loop
    // builds the Updater.
    std::string check_url = feed_url;

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string expected; // error prefix, or "<none>" when the check answers no release
    };
    const std::vector<Case> cases = {
        {"archive byte flipped", [&] {
             publish("1.3.0", good, s_key->sign(good));
             auto flipped = good;
             // Flips the low bit of the middle byte after signing, so feed and signature stay
             // intact and only the downloaded bytes differ.
             flipped[flipped.size() / 2] ^= 0x01;
             m_net.answers[ARCHIVE_URL].body = flipped;
         }, ERR_SIGNATURE},
        {"signature byte flipped", [&] { with_signature_line(1, flip); }, ERR_SIGNATURE},
        {"trusted comment changed", [&] { with_signature_line(2, [](auto l) { return l + " (edited)"; }); }, ERR_SIGNATURE},
        {"global signature flipped", [&] { with_signature_line(3, flip); }, ERR_SIGNATURE},
        {"signed with another key", [&] { publish("1.3.0", good, s_other->sign(good)); }, ERR_SIGNATURE},
        {"signature not Base64", [&] {
             publish("1.3.0", good, s_key->sign(good));
             // Puts text outside the Base64 alphabet in the signature field, then re-serves the
             // edited feed.
             m_feed["platforms"][PLATFORM_KEY]["signature"] = "%%not base64%%";
             serve_feed();
         }, ERR_SIGNATURE},
        {"signature Base64 of garbage", [&] { publish("1.3.0", good, "not a signature file"); }, ERR_SIGNATURE},
        {"signature missing", [&] {
             publish("1.3.0", good, s_key->sign(good));
             // The feed names a release with no signature at all; this must fail the signature
             // check, not skip it.
             m_feed["platforms"][PLATFORM_KEY].erase("signature");
             serve_feed();
         }, ERR_SIGNATURE},
        {"same version", [&] { publish("1.2.9", good, s_key->sign(good)); }, "<none>"},
        {"lower version", [&] { publish("1.2.8", good, s_key->sign(good)); }, "<none>"},
        {"pre-release of the running version", [&] { publish("1.2.9-rc.2", good, s_key->sign(good)); }, "<none>"},
        {"feed version not semver", [&] { publish("1.3", good, s_key->sign(good)); }, ERR_VERSION},
        {"archive address http", [&] {
             publish("1.3.0", good, s_key->sign(good));
             m_feed["platforms"][PLATFORM_KEY]["url"] = "http://static.test/kvo-hub.tar.gz";
             // The archive is also served at the http address, so the refusal can come only from
             // the scheme, not from a missing answer.
             m_net.answers["http://static.test/kvo-hub.tar.gz"] = {200, good};
             serve_feed();
         }, ERR_INSECURE_URL},
        {"archive address file:", [&] {
             publish("1.3.0", good, s_key->sign(good));
             m_feed["platforms"][PLATFORM_KEY]["url"] = "file:///tmp/kvo-hub.tar.gz";
             serve_feed();
         }, ERR_INSECURE_URL},
        {"archive redirected to http", [&] {
             publish("1.3.0", good, s_key->sign(good));
             // The fake answer reports an http final address after a redirect, so checking only
             // the requested https address is not enough.
             m_net.answers[ARCHIVE_URL].final_url = "http://mirror.test/kvo-hub.tar.gz";
         }, ERR_INSECURE_URL},
        {"feed address http", [&] {
             publish("1.3.0", good, s_key->sign(good));
             check_url = "http://static.test/plugins/updates/hub-latest.json";
             // Copies the feed answer to the http address for the same reason: only the scheme can
             // fail the check.
             m_net.answers[check_url] = m_net.answers[FEED_URL];
         }, ERR_INSECURE_URL},
        {"feed address file:", [&] {
             publish("1.3.0", good, s_key->sign(good));
             check_url = "file:///tmp/hub-latest.json";
         }, ERR_INSECURE_URL},
        {"feed redirected to http", [&] {
             publish("1.3.0", good, s_key->sign(good));
             // Same as the archive redirect, but for the feed request made during check.
             m_net.answers[FEED_URL].final_url = "http://static.test/hub-latest.json";
         }, ERR_INSECURE_URL},
        {"feed without this platform", [&] {
             publish("1.3.0", good, s_key->sign(good));
             m_feed["platforms"].erase(PLATFORM_KEY);
             serve_feed();
         }, ERR_NO_PLATFORM},
        {"feed not JSON", [&] { m_net.answers[FEED_URL] = {200, "<html>"}; }, ERR_FEED},
        {"feed missing", [&] { m_net.answers[FEED_URL] = {404, "{}"}; }, ERR_NETWORK},
        {"archive missing", [&] {
             publish("1.3.0", good, s_key->sign(good));
             // The check succeeds; the failure must come during download and still leave the
             // program untouched.
             m_net.answers[ARCHIVE_URL].status = 404;
         }, ERR_NETWORK},
        {"signed bytes that are not an archive", [&] { signed_archive("just text"); }, ERR_ARCHIVE},
        {"empty archive", [&] { signed_archive(make_tar_gz({})); }, ERR_ARCHIVE},
        {"entry climbing out", [&] { signed_archive(with_entries({{"../escaped.txt", ArchiveEntry::file, "x"}})); }, ERR_ARCHIVE},
        {"entry climbing out midway", [&] { signed_archive(with_entries({{"resources/../../../escaped.txt", ArchiveEntry::file, "x"}})); }, ERR_ARCHIVE},
        {"absolute entry", [&] {
             // An absolute path beside the program folder, built inside the temporary root so no
             // system path is written.
             signed_archive(with_entries({{(m_root.path / "escaped.txt").string(), ArchiveEntry::file, "x"}}));
         }, ERR_ARCHIVE},
        {"link pointing out", [&] { signed_archive(with_entries({{"up", ArchiveEntry::symlink, "../.."}})); }, ERR_ARCHIVE},
        {"absolute link", [&] { signed_archive(with_entries({{"etc", ArchiveEntry::symlink, "/etc"}})); }, ERR_ARCHIVE},
        {"chain of links pointing out", [&] {
             // Neither link leaves the folder alone. resources/root points to the program folder,
             // and resources/out, resolved through it, lands one level above it, so links must be
             // resolved through earlier links.
             signed_archive(with_entries({{"resources/root", ArchiveEntry::symlink, ".."},
                                          {"resources/out", ArchiveEntry::symlink, "root/.."}}));
         }, ERR_ARCHIVE},
        {"hard link", [&] { signed_archive(with_entries({{"passwd", ArchiveEntry::hardlink, "/etc/passwd"}})); }, ERR_ARCHIVE},
        {"fifo", [&] { signed_archive(with_entries({{"pipe", ArchiveEntry::fifo}})); }, ERR_ARCHIVE},
    };

    // One baseline for every case, so a leftover staging folder or a partial write in any case
    // fails the comparison.
    const auto before = snapshot(m_root.path);
    for (const auto& c : cases) {
        // Resetting the answers, the feed and check_url before each arrange keeps one case's setup
        // out of the next.
        m_net.answers.clear();
        m_feed = nlohmann::json();
        check_url = feed_url;
        c.arrange();
        Updater updater(config(check_url));
        auto outcome = attempt(updater);
        // Errors are a known prefix followed by detail, hence starts_with; an empty outcome means
        // the update installed.
        EXPECT_TRUE(outcome.starts_with(c.expected)) << c.name << ": " << (outcome.empty() ? "installed" : outcome);
        EXPECT_EQ(snapshot(m_root.path), before) << c.name;
        EXPECT_EQ(program_output(), "1.2.9\n") << c.name;
    }
}

TEST_F(UpdaterFlow, InstallIntoAMissingProgramFolderFailsWithoutLeftovers) {
    auto archive = make_tar_gz(program_entries("1.3.0"));
    auto apps = m_root.path / "apps";
    fs::remove_all(m_program);
    // A plain file now stands where the program folder should be, so there is no folder to
    // replace.
    write_file(m_program, "a file where the program folder should be");
    const auto before = snapshot(m_root.path);
    // Called directly with the archive bytes and target folder, so feed and signature play no
    // part.
    auto installed = install_archive(archive, m_program);
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with(ERR_INSTALL));
    EXPECT_EQ(snapshot(m_root.path), before);
}

TEST_F(UpdaterFlow, AFolderThatIsNotTheProgramsOwnIsNeverReplaced) {
    // A program kept among other things, as in ~/.local/bin or its build folder.
    const auto bin = m_root.path / "home" / ".local" / "bin";
    write_file(bin / "kvo-hub", "#!/bin/sh\necho 1.2.9\n");
    fs::permissions(bin / "kvo-hub", fs::perms(0755));
    write_file(bin / "other-tool", "#!/bin/sh\n");
    write_file(bin / "config" / "settings.ini", "keep=1\n");
    // A genuine mark in another folder, which the link case points to.
    write_file(m_root.path / "elsewhere" / PROGRAM_MARK, "program folder\n");

    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"no mark", [] {}},
        {"mark is a folder", [&] { fs::create_directory(bin / PROGRAM_MARK); }},
        {"mark is a link to a mark elsewhere",
         [&] { fs::create_symlink(m_root.path / "elsewhere" / PROGRAM_MARK, bin / PROGRAM_MARK); }},
    };
    auto archive = make_tar_gz(program_entries("1.3.0"));
    // Published once; the fake answers persist through every case.
    publish("1.3.0", archive, s_key->sign(archive));
    for (const auto& c : cases) {
        c.arrange();
        // Taken after arrange, so the case's own mark folder or link is part of the baseline.
        const auto before = snapshot(m_root.path);
        // The program folder is bin, which also holds other tools and a config folder that a
        // replacement would remove.
        Updater updater(Config{FEED_URL, s_key->pubkey_base64(), "1.2.9", bin, m_net.fetcher()});
        auto outcome = attempt(updater);
        EXPECT_TRUE(outcome.starts_with(ERR_INSTALL)) << c.name << ": " << (outcome.empty() ? "installed" : outcome);
        EXPECT_EQ(snapshot(m_root.path), before) << c.name;
        std::error_code ec;
        // Clears the case's mark. The error_code overload does not throw when nothing is there, as
        // in the first case.
        fs::remove_all(bin / PROGRAM_MARK, ec);
    }
    EXPECT_EQ(run(quoted(bin / "kvo-hub")), "1.2.9\n");
}

TEST_F(UpdaterFlow, AnArchiveThatIsNotAWholeProgramIsRefusedWithNothingChanged) {
    // Entries carry a leading "./", so callers must pass the exact prefixed name for removal to
    // match.
    auto without = [](const std::string& name) {
        auto entries = program_entries("1.3.0");
        std::erase_if(entries, [&](const ArchiveEntry& e) { return e.name == name; });
        return entries;
    };
    auto with_executable = [&](ArchiveEntry executable) {
        auto entries = without("./kvo-hub");
        entries.push_back(executable);
        return entries;
    };
    struct Case {
        const char* name;
        std::vector<ArchiveEntry> entries;
        // Names the executable the install must find; the last case overrides it, so even a
        // complete archive lacks that executable.
        std::string executable = EXECUTABLE_NAME;
    };
    const Case cases[] = {
        {"no mark", without(std::string("./") + PROGRAM_MARK)},
        {"mark is a folder", [&] {
             auto entries = without(std::string("./") + PROGRAM_MARK);
             // Puts a folder named after the mark in place of the mark file.
             entries.push_back({PROGRAM_MARK, ArchiveEntry::folder, "", 0755});
             return entries;
         }()},
        {"no executable", without("./kvo-hub")},
        {"executable not runnable", with_executable({"./kvo-hub", ArchiveEntry::file, "#!/bin/sh\necho 1.3.0\n", 0644})},
        {"executable is a folder", with_executable({"./kvo-hub", ArchiveEntry::folder, "", 0755})},
        {"executable is a link", [&] {
             // The link targets a runnable 1.3.0 script inside the archive, so only the executable
             // being a link is at fault.
             auto entries = with_executable({"./kvo-hub", ArchiveEntry::symlink, "resources/kvo-hub"});
             entries.push_back({"./resources/kvo-hub", ArchiveEntry::file, "#!/bin/sh\necho 1.3.0\n", 0755});
             return entries;
         }()},
        {"not the running executable's name", program_entries("1.3.0"), "kvo-hub-beta"},
    };
    const auto before = snapshot(m_root.path);
    for (const auto& c : cases) {
        // The third argument names the executable the archive has to provide.
        auto installed = install_archive(make_tar_gz(c.entries), m_program, c.executable);
        ASSERT_FALSE(installed) << c.name;
        EXPECT_TRUE(installed.error().starts_with(ERR_INSTALL)) << c.name << ": " << installed.error();
        EXPECT_EQ(snapshot(m_root.path), before) << c.name;
    }
    EXPECT_EQ(program_output(), "1.2.9\n");
}

TEST_F(UpdaterFlow, SetuidSetgidAndStickyBitsAreDropped) {
    auto entries = program_entries("1.3.0");
    // Sets setuid on the executable; the helper below is setgid and the shared folder sticky.
    for (auto& e : entries)
        if (e.name == "./kvo-hub")
            e.mode = 04755;
    entries.push_back({"./resources/helper", ArchiveEntry::file, "#!/bin/sh\n", 02750});
    entries.push_back({"./shared/", ArchiveEntry::folder, "", 01777});
    ASSERT_TRUE(install_archive(make_tar_gz(entries), m_program));
    auto mode = [&](const char* name) { return fs::status(m_program / name).permissions(); };
    // Each special bit is cleared and the ordinary bits kept: 04755 becomes 0755, 02750 becomes
    // 0750 and 01777 becomes 0777.
    EXPECT_EQ(mode("kvo-hub"), fs::perms(0755));
    EXPECT_EQ(mode("resources/helper"), fs::perms(0750));
    EXPECT_EQ(mode("shared"), fs::perms(0777));
    EXPECT_EQ(program_output(), "1.3.0\n");
}

TEST_F(UpdaterFlow, InstallsOverRealHttpFromALoopbackServer) {
    auto archive = make_tar_gz(program_entries("1.3.0"));
    test::HttpServer server;
    const std::string archive_url = server.url("/plugins/updates/kvo-hub-1.3.0.tar.gz");
    nlohmann::json feed = {{"version", "1.3.0"},
                           {"platforms",
                            {{PLATFORM_KEY, {{"url", archive_url}, {"signature", base64_encode(s_key->sign(archive))}}}}}};
    server.route("/plugins/updates/hub-latest.json", test::HttpReply::json(feed.dump()));
    server.route("/plugins/updates/kvo-hub-1.3.0.tar.gz", test::HttpReply::text(200, archive, "application/gzip"));

    // http_fetcher makes real requests, unlike FakeNet's fetcher, and the server's addresses are
    // plain http on loopback.
    Config plain{server.url("/plugins/updates/hub-latest.json"), s_key->pubkey_base64(), "1.2.9", m_program,
                 http_fetcher()};
    {
        Updater updater(plain);
        EXPECT_EQ(updater.check().error(), ERR_INSECURE_URL) << "plain http needs the test-only switch";
        // No request reached the server, so the address is refused before anything is fetched.
        EXPECT_TRUE(server.requests().empty());
    }
    // The switch lets loopback http through; the rest of the flow is the same as with https.
    plain.allow_loopback_http_for_tests = true;
    Updater updater(plain);
    auto checked = updater.check();
    ASSERT_TRUE(checked && *checked) << (checked ? "no release" : checked.error());
    std::optional<Json> started;
    ASSERT_TRUE(updater.download_and_install((*checked)->id, [&](const Json& e) {
        if (e["event"] == "Started")
            started = e;
    }));
    EXPECT_EQ(program_output(), "1.3.0\n");
    ASSERT_TRUE(started);
    EXPECT_EQ((*started)["data"]["contentLength"], archive.size());
    // Exactly one feed request is made, and its User-Agent is built from the running version
    // 1.2.9.
    auto feed_requests = server.requests_to("/plugins/updates/hub-latest.json");
    ASSERT_EQ(feed_requests.size(), 1u);
    EXPECT_EQ(feed_requests[0].header("User-Agent"), "KVO-Hub/1.2.9");
}

} // namespace kvo::updater
