/*
 * Tests installer download against a local HTTP server and a fake app that records events: where
 * the file lands, how progress events rise, which failures give which error names, and how names
 * from the address and the product id are checked. Bytes go to a .part file named from the final
 * name's stem, which takes the final name once complete. StandinEnv supplies HOME and the
 * downloads folder, and ProgressSteps, the progress meter, is also tested alone.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "installer/download.hpp"
#include "support/fake_app.hpp"
#include "support/http_server.hpp"
#include "support/standin_env.hpp"

namespace kvo::installer {
namespace {

namespace fs = std::filesystem;
using test::HttpReply;

// Every recorded event must be a download progress event without error; their progress values come
// back in order.
std::vector<double> download_fractions(const test::FakeApp& app) {
    std::vector<double> out;
    for (const auto& event : app.events()) {
        EXPECT_EQ(event.name, "hub-progress");
        EXPECT_EQ(event.payload["phase"], "download");
        EXPECT_EQ(event.payload["error"], "");
        out.push_back(event.payload["progress"].get<double>());
    }
    return out;
}

// The bytes the server sends for generated_body of this size, for comparing the saved file.
std::string generated(std::uint64_t size) {
    std::string body(size, '\0');
    for (std::uint64_t i = 0; i < size; ++i)
        body[i] = test::generated_byte(i);
    return body;
}

struct DownloadTest : ::testing::Test {
    test::StandinEnv env;
    test::FakeApp app;
    test::HttpServer server;

    // Sorted names in the downloads folder; a missing folder ends the iteration through the error
    // code and gives an empty list.
    std::vector<fs::path> download_folder() const {
        std::vector<fs::path> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(env.downloads(), ec))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST(FileNameFrom, TakesTheLastPieceOfThePath) {
    struct Case {
        const char* url;
        const char* expected;
    };
    // The name is the last path segment before any query or fragment, kept percent-encoded; an
    // empty segment or address falls back to the id passed in.
    const Case cases[] = {
        {"https://h/dl/Foo_mac.dmg?token=1#x", "Foo_mac.dmg"},
        {"https://h/dl/", "kvo-id"},
        {"https://h/dl/?name=a.dmg", "kvo-id"},
        {"https://h/a%20b.dmg", "a%20b.dmg"},
        {"https://h/p#frag/x.dmg", "p"},
        {"https://h/a?b/c.pkg", "a"},
        {"Foo.pkg", "Foo.pkg"},
        {"file:///tmp/a%20b.dmg", "a%20b.dmg"},
        {"", "kvo-id"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_name_from(c.url, "kvo-id"), c.expected) << c.url;
}

TEST_F(DownloadTest, WritesTheFileAndReportsEachRiseOfOnePercent) {
    server.route("/dl/Foo.dmg", HttpReply::generated_body(1'000'000));
    auto path = download(app, "foo", server.url("/dl/Foo.dmg?t=1"));
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, env.downloads() / "Foo.dmg");
    EXPECT_EQ(test::read_file(*path), generated(1'000'000));
    EXPECT_EQ(download_folder(), std::vector<fs::path>{"Foo.dmg"}); // the partial file was renamed

    const auto fractions = download_fractions(app);
    ASSERT_FALSE(fractions.empty());
    // Each event rises at least 0.01 over the last, starting from 0, so there can be only about a
    // hundred.
    EXPECT_LE(fractions.size(), 101u);
    double last = 0;
    for (double f : fractions) {
        EXPECT_GE(f - last, 0.01 - 1e-12);
        last = f;
    }
    EXPECT_LE(last, 1.0);
    const auto requests = server.requests_to("/dl/Foo.dmg");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "KVO-Hub/1.2.9");
}

TEST_F(DownloadTest, ABodyInOnePieceGivesOneEventWithOne) {
    server.route("/Small.pkg", HttpReply::text(200, std::string(100, 'x')));
    ASSERT_TRUE(download(app, "s", server.url("/Small.pkg")).has_value());
    // A body in one piece reaches the whole at once, so one event reports 1.0.
    EXPECT_EQ(download_fractions(app), std::vector<double>{1.0});
}

TEST_F(DownloadTest, RefusedAnswersLeaveNoFile) {
    server.route("/missing.dmg", HttpReply::text(404, "no"));
    server.route("/busy.dmg", HttpReply::text(503, "later"));
    server.route("/gone.dmg", HttpReply::text(410, "gone"));
    // 404 gives not_found and other refusals, here 503 and 410, give server; no file or event is
    // left.
    EXPECT_EQ(download(app, "a", server.url("/missing.dmg")), Err("not_found"));
    EXPECT_EQ(download(app, "b", server.url("/busy.dmg")), Err("server"));
    EXPECT_EQ(download(app, "c", server.url("/gone.dmg")), Err("server"));
    EXPECT_TRUE(download_folder().empty());
    EXPECT_TRUE(app.events().empty());
}

TEST_F(DownloadTest, UnknownSizeReportsMinusOnePerPiece) {
    // Without a usable length, from a closed connection or chunked framing, every piece reports -1
    // in place of a fraction.
    for (auto framing : {HttpReply::Framing::close, HttpReply::Framing::chunked}) {
        HttpReply reply = HttpReply::generated_body(300'000);
        reply.framing = framing;
        server.route("/u.dmg", reply);
        // A fresh app per framing keeps the second run's events apart from the first.
        test::FakeApp local;
        auto path = download(local, "u", server.url("/u.dmg"));
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(fs::file_size(*path), 300'000u);
        const auto fractions = download_fractions(local);
        ASSERT_FALSE(fractions.empty());
        for (double f : fractions)
            EXPECT_EQ(f, -1.0);
    }
}

TEST_F(DownloadTest, ReadsInPiecesLargerThanTheLibrarysDefault) {
    // One event per piece when the size is unknown: the library's 16 KiB pieces would give at
    // least size / 16 KiB events.
    constexpr std::uint64_t size = 4'000'000;
    HttpReply reply = HttpReply::generated_body(size);
    reply.framing = HttpReply::Framing::close;
    server.route("/big.dmg", reply);
    auto path = download(app, "b", server.url("/big.dmg"));
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(fs::file_size(*path), size);
    EXPECT_LT(download_fractions(app).size() * 16 * 1024, size);
}

// A chunked answer is one of unknown size whatever length it declares: its pieces report -1, not
// a fraction of the declared length (which went far above 1 and showed 100 % from the first piece).
TEST_F(DownloadTest, AChunkedAnswerIgnoresItsDeclaredLength) {
    struct Case {
        std::uint64_t size;
        const char* declared;
    };
    // Declared lengths above, far below and equal to the real size; all must report -1.
    const Case cases[] = {{200, "100"}, {3 * 1024 * 1024, "10"}, {300'000, "300000"}};
    for (const auto& c : cases) {
        HttpReply reply = HttpReply::generated_body(c.size);
        reply.framing = HttpReply::Framing::chunked;
        reply.with_header("Content-Length", c.declared);
        server.route("/more.dmg", reply);
        test::FakeApp local;
        auto path = download(local, "m", server.url("/more.dmg"));
        ASSERT_TRUE(path.has_value()) << c.declared << ": " << path.error();
        EXPECT_EQ(test::read_file(*path), generated(c.size)) << c.declared;
        const auto fractions = download_fractions(local);
        ASSERT_FALSE(fractions.empty()) << c.declared;
        for (double f : fractions)
            EXPECT_EQ(f, -1.0) << c.size << " bytes declaring " << c.declared;
    }
}

TEST_F(DownloadTest, ADroppedConnectionKeepsThePartialFile) {
    HttpReply reply = HttpReply::generated_body(1'000'000);
    reply.cut_after = 200'000;
    server.route("/cut.dmg", reply);
    // The cut gives network and keeps the 200,000 received bytes as cut.part, the stem of the
    // final name.
    EXPECT_EQ(download(app, "c", server.url("/cut.dmg")), Err("network"));
    EXPECT_EQ(download_folder(), std::vector<fs::path>{"cut.part"});
    EXPECT_EQ(test::read_file(env.downloads() / "cut.part"), generated(1'000'000).substr(0, 200'000));
}

TEST_F(DownloadTest, AStallEndsWithNetwork) {
    HttpReply body_stall = HttpReply::generated_body(100'000);
    body_stall.stall_after = 10'000;
    server.route("/stall.dmg", body_stall);
    HttpReply head_stall;
    head_stall.stall_before_head = true;
    server.route("/silent.dmg", head_stall);

    // A short stall limit keeps each stall under a second; the default checked below is 60
    // seconds.
    const DownloadOptions quick{.stall_timeout = std::chrono::milliseconds(600)};
    EXPECT_EQ(download(app, "s", server.url("/stall.dmg"), quick), Err("network"));
    EXPECT_EQ(download(app, "t", server.url("/silent.dmg"), quick), Err("network"));
    // The body stall keeps its 10,000 bytes as stall.part; the silent server sent no head, and no
    // file is left for it.
    EXPECT_EQ(download_folder(), std::vector<fs::path>{"stall.part"});
    EXPECT_EQ(fs::file_size(env.downloads() / "stall.part"), 10'000u);
    EXPECT_EQ(DOWNLOAD_STALL_TIMEOUT, std::chrono::seconds(60));
}

TEST_F(DownloadTest, ANewDownloadReplacesPartialAndFinalFiles) {
    // Leftovers of an earlier run: both give way to the new download, and no .part remains.
    test::write_file(env.downloads() / "Foo.part", std::string(5000, 'o'));
    test::write_file(env.downloads() / "Foo.dmg", "old installer");
    server.route("/Foo.dmg", HttpReply::text(200, "new"));
    ASSERT_TRUE(download(app, "f", server.url("/Foo.dmg")).has_value());
    EXPECT_EQ(test::read_file(env.downloads() / "Foo.dmg"), "new");
    EXPECT_EQ(download_folder(), std::vector<fs::path>{"Foo.dmg"});
}

TEST_F(DownloadTest, NoDownloadsFolder) {
    // A file named "Hub" where the folder belongs.
    test::write_file(env.home() / "Library/Application Support/MorvainAudio/Hub", "not a folder");
    server.route("/a.dmg", HttpReply::text(200, "x"));
    EXPECT_EQ(download(app, "a", server.url("/a.dmg")), Err("no_dir"));

    // With HOME unset no folder is found either, and neither attempt reaches the server, so the
    // folder is checked before any request.
    env.set_env("HOME", std::nullopt);
    EXPECT_EQ(download(app, "a", server.url("/a.dmg")), Err("no_dir"));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadTest, LocalInstallersAreCopied) {
    const fs::path source = env.base() / "local dir/a b.dmg";
    test::write_file(source, "local image");
    auto path = download(app, "l", "file://" + (env.base() / "local%20dir/a%20b.dmg").string());
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->filename(), "a%20b.dmg");
    EXPECT_EQ(test::read_file(*path), "local image");
    EXPECT_EQ(download_fractions(app), std::vector<double>{1.0});

    // A plain path is copied as well and keeps its real name with the space.
    EXPECT_EQ(download(app, "l", source.string()).value().filename(), "a b.dmg"); // a plain path
    EXPECT_EQ(download(app, "l", (env.base() / "nope.dmg").string()), Err("not_found"));
}

TEST_F(DownloadTest, LocalSourcesMustBeRegularFilesNamedWhole) {
    const fs::path source = env.base() / "a.dmg";
    test::write_file(source, "local image");
    // A named pipe with an installer extension, which must not be taken as a source.
    ASSERT_EQ(::mkfifo((env.base() / "fifo.dmg").c_str(), 0600), 0);
    // "%00" would otherwise copy a.dmg under the name of the whole address.
    EXPECT_EQ(download(app, "l", "file://" + source.string() + "%00.x.dmg"), Err("not_found"));
    EXPECT_EQ(download(app, "l", (env.base() / "fifo.dmg").string()), Err("not_found"));
    // A device file is refused like the pipe: only regular files are copied.
    EXPECT_EQ(download(app, "l", "file:///dev/zero"), Err("not_found"));
    EXPECT_TRUE(download_folder().empty());
}

TEST_F(DownloadTest, ASpaceIsSentEncodedButTheFileKeepsItsName) {
    server.route("/download/KVO%20Glimra%201.3.pkg", HttpReply::text(200, "pkg"));
    // The space goes out as %20, the form the route is registered under, while the saved file
    // keeps the space.
    auto path = download(app, "g", server.url("/download/KVO Glimra 1.3.pkg"));
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, env.downloads() / "KVO Glimra 1.3.pkg");
    EXPECT_EQ(test::read_file(*path), "pkg");
}

TEST_F(DownloadTest, AnEventAtEveryRiseOfOnePercent) {
    // The client hands the body on in pieces of at most DOWNLOAD_BUFFER, here 0.78 % of it: each
    // rise of 0.01 shows within one piece, so a meter that skipped any would show here.
    constexpr std::uint64_t size = 128 * DOWNLOAD_BUFFER;
    // The most of the body one piece can add; a report may pass a step by up to this much.
    constexpr double largest_piece = static_cast<double>(DOWNLOAD_BUFFER) / size;
    server.route("/steps.dmg", HttpReply::generated_body(size));
    ASSERT_TRUE(download(app, "s", server.url("/steps.dmg")).has_value());
    const auto fractions = download_fractions(app);
    // With each report at most a step plus a piece above the last, at least 1 / (0.01 + 1/128)
    // reports, about 56, are needed to cover the body.
    EXPECT_GE(fractions.size(), static_cast<std::size_t>(1 / (PROGRESS_STEP + largest_piece)));
    double last = 0;
    for (double f : fractions) {
        EXPECT_GE(f - last, PROGRESS_STEP - 1e-12);
        EXPECT_LT(f - last, PROGRESS_STEP + largest_piece + 1e-9) << "a rise was not reported: " << last << " -> " << f;
        last = f;
    }
    // The last report must come within a step and a piece of the end.
    EXPECT_GT(last, 1.0 - PROGRESS_STEP - largest_piece);
}

TEST(ProgressSteps, ReportsEachRiseOfAtLeastOnePercent) {
    struct Case {
        std::uint64_t size;
        std::uint64_t piece;
        std::uint64_t total;          // bytes received, in pieces of `piece`
        std::size_t reports;
        std::uint64_t report_every;   // bytes between reports
    };
    const Case cases[] = {
        {100, 1, 100, 100, 1},               // exact rises of one per cent, each reported
        {1000, 10, 1000, 100, 10},
        {1000, 5, 1000, 100, 10},            // two pieces make one per cent
        {1000, 9, 999, 55, 18},              // just short of one per cent waits for the next piece
        {100, 100, 100, 1, 100},             // one piece, one report
        {100, 1, 150, 150, 1},               // more than announced: fractions above 1
        {std::uint64_t{100} << 56, std::uint64_t{1} << 56, std::uint64_t{100} << 56, 100, std::uint64_t{1} << 56},
        // The rise times 100 no longer fits in 64 bits.
        {std::uint64_t{1} << 63, std::uint64_t{1} << 62, std::uint64_t{1} << 63, 2, std::uint64_t{1} << 62},
    };
    for (const auto& c : cases) {
        // advance takes the running byte total and returns received over size only once it has
        // risen at least one per cent since the last report.
        ProgressSteps steps{c.size};
        std::vector<double> fractions;
        for (std::uint64_t received = c.piece; received <= c.total; received += c.piece)
            if (auto f = steps.advance(received))
                fractions.push_back(*f);
        // Reports fall on every multiple of report_every: 1000 bytes in pieces of 9 report at 18,
        // 36, up to 990, since 9 alone is short of the 10 one per cent needs, giving 55.
        ASSERT_EQ(fractions.size(), c.reports) << c.size << "/" << c.piece;
        for (std::size_t i = 0; i < fractions.size(); ++i)
            EXPECT_EQ(fractions[i], static_cast<double>((i + 1) * c.report_every) / static_cast<double>(c.size))
                << c.size << "/" << c.piece << " report " << i;
    }
}

TEST_F(DownloadTest, ARedirectedDownloadKeepsTheFirstName) {
    // The redirect target's blob-123 name is ignored; the file keeps the name from the first
    // address.
    server.route("/download/Foo.dmg", HttpReply::redirect("/cdn/blob-123?sig=x"));
    server.route("/cdn/blob-123", HttpReply::text(200, "image"));
    auto path = download(app, "f", server.url("/download/Foo.dmg"));
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, env.downloads() / "Foo.dmg");
    EXPECT_EQ(download_folder(), std::vector<fs::path>{"Foo.dmg"});
}

// Each answer of a redirect chain is framed on its own: chunked redirects say nothing of the final
// answer's size, whose Content-Length gives the download its fractions.
TEST_F(DownloadTest, ChunkedRedirectsBeforeASizedAnswerStillReportFractions) {
    constexpr std::uint64_t size = 300'000;
    server.route("/cdn/Foo.dmg", HttpReply::generated_body(size));
    const std::vector<std::vector<int>> chains = {{302}, {301, 307}};
    for (const auto& chain : chains) {
        // /hop/N redirects, chunked, to /hop/N-1; /hop/0 to the sized answer.
        for (std::size_t n = 0; n < chain.size(); ++n) {
            // Hop n answers chain[n] toward hop n-1 and hop 0 toward the sized file, so for {301,
            // 307} the request to /hop/1 gets 307 to /hop/0, which gets 301 to the file.
            HttpReply moved = HttpReply::redirect(n == 0 ? "/cdn/Foo.dmg" : "/hop/" + std::to_string(n - 1), chain[n]);
            moved.body = "moved";
            moved.framing = HttpReply::Framing::chunked;
            server.route("/hop/" + std::to_string(n), moved);
        }
        test::FakeApp local;
        auto path = download(local, "f", server.url("/hop/" + std::to_string(chain.size() - 1)));
        ASSERT_TRUE(path.has_value()) << chain.size() << " redirects: " << path.error();
        EXPECT_EQ(test::read_file(*path), generated(size));
        const auto fractions = download_fractions(local);
        ASSERT_FALSE(fractions.empty()) << chain.size() << " redirects";
        double last = 0;
        for (double f : fractions) {
            // Each rise must be a real step of the final size; -1 or a jump past 1 would mean a
            // redirect's framing was taken for the download's.
            EXPECT_GE(f - last, 0.01 - 1e-12) << chain.size() << " redirects: a fraction of the final answer's size";
            EXPECT_LE(f, 1.0) << chain.size() << " redirects";
            last = f;
        }
    }
}

// A folder that cannot be replaced stands at the final name: the old content there must not
// pass for the new installer.
TEST_F(DownloadTest, APartialFileThatCannotTakeItsNameIsADiskFailure) {
    // Foo.dmg is a folder holding a file, which the finished .part cannot replace.
    test::write_file(env.downloads() / "Foo.dmg" / "old", "old installer");
    server.route("/Foo.dmg", HttpReply::text(200, "new"));
    // The rename fails, so the result is disk, the new bytes stay in Foo.part and the folder is
    // left as it was.
    EXPECT_EQ(download(app, "f", server.url("/Foo.dmg")), Err("disk"));
    EXPECT_EQ(test::read_file(env.downloads() / "Foo.part"), "new");
    EXPECT_EQ(test::read_file(env.downloads() / "Foo.dmg" / "old"), "old installer");
}

TEST_F(DownloadTest, NamesThatAreNotOnePlainEntryAreRefused) {
    // Every path answers, so only the name check can stop these downloads.
    server.fallback([](const test::HttpRequest&) { return HttpReply::text(200, "payload"); });
    struct Case {
        const char* id;
        std::string url;
    };
    // Bad ids become the name when the address gives none, and a dot or dot-dot segment is itself
    // the name; each is refused as disk before any request, so nothing is fetched or written.
    const Case cases[] = {
        {"..", server.url("/dl/")},
        {"a/b", server.url("/dl/")},
        {".", server.url("/dl/?x")},
        {"ok", server.url("/dl/..")},
        {"ok", server.url("/dl/.")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(download(app, c.id, c.url), Err("disk")) << c.id << " " << c.url;
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(download_folder().empty());
}

} // namespace
} // namespace kvo::installer
