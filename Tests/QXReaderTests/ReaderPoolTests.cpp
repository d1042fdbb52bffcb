// Reading in helper processes: the same answers as reading in-process, and a hostile file
// costs at most the helper's limits, after which the next file is read as usual.
#include "QXReader/ReaderPool.h"

#include "Fixtures.h"
#include "Support/HandWrittenPdf.h"
#include "Support/HostileFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace {

using qx::FileInspector;
using qx::ReaderPool;

// A pool that runs the helper program named by the build. Tests that depend on which helper gets
// the next file ask for one helper, so that file must go to the same process or to its
// replacement.
struct Pool {
    ReaderPool pool;
    explicit Pool(FileInspector reader, ReaderPool::Limits limits = {}, int helpers = 2)
        : pool(reader, helpers, QX_READER_HELPER, limits) {}
};

TEST(ReaderPool, GivesTheSameAnswersAsReadingInProcess) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    qxtest::writeFile(temp / "bolletta.pdf",
                      qxtest::pdfWithPages({"Bolletta luce e gas marzo 2024, totale 84,20 euro"}));
    qxtest::writeFile(temp / "breve.pdf", qxtest::pdfWithPages({"Ricevuta"}));
    ASSERT_TRUE(qxtest::saveImage(qxtest::markedImage(300, 200), temp / "foto.jpg"));
    qxtest::writeFile(temp / "note.txt", "appunti della riunione");
    const FileInspector reader(4000, 128, false);
    Pool helpers(reader);
    for (const char* name : {"bolletta.pdf", "breve.pdf", "foto.jpg", "note.txt"}) {
        auto here = reader.inspect(temp / name);
        // Both calls use the same reader settings and the same file, so a field that differs was
        // changed or lost on its way through the helper.
        auto there = helpers.pool.inspect(temp / name);
        ASSERT_TRUE(here && there) << name;
        EXPECT_EQ(there->url, temp / name);
        EXPECT_EQ(there->text, here->text) << name;
        EXPECT_EQ(there->guessedKind, here->guessedKind) << name;
        EXPECT_EQ(there->facts, here->facts) << name;
        EXPECT_EQ(there->image, here->image) << name;
        EXPECT_EQ(there->pixelSize, here->pixelSize) << name;
    }
    // A file that isn't there is an error carrying the errno code, unlike an unreadable one, which
    // is a result with empty fields.
    auto missing = helpers.pool.inspect(temp / "sparito.pdf");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    // Ordinary files and a missing one must not cost a helper. A crash hidden by a silent
    // replacement would show up here.
    EXPECT_EQ(helpers.pool.replacements(), 0);
}

TEST(ReaderPool, AHostileFileCostsAtMostTheLimitsAndIsReadAsUnreadable) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    // Graphics states saved without end: memory grows with every "q".
    std::string nested;
    // Two million times "q\n" is only about 4 MB of page content, but each "q" saves one more
    // state and no "Q" ever takes it off.
    for (int i = 0; i < 2'000'000; ++i) nested += "q\n";
    qxtest::writeFile(temp / "annidato.pdf", qxtest::onePagePdf(nested + "BT /F1 12 Tf 72 720 Td (x) Tj ET"));
    qxtest::writeFile(temp / "dopo.pdf", qxtest::pdfWithPages({"Documento normale letto dopo quello ostile"}));
    ReaderPool::Limits limits;
    // 512 MiB. Memory, processor time and wall time are each bounded, and whichever runs out first
    // ends the file. The 10 seconds checked below leave 4 seconds beyond the wall limit for
    // stopping the helper and for a busy machine.
    limits.addressSpaceBytes = 512ull << 20;
    limits.cpuPerFile = std::chrono::seconds(3);
    limits.wallPerFile = std::chrono::milliseconds(6000);
    Pool helpers(FileInspector(4000, 128, false), limits, 1);

    const auto started = std::chrono::steady_clock::now();
    auto hostile = helpers.pool.inspect(temp / "annidato.pdf");
    const auto took = std::chrono::steady_clock::now() - started;
    // Hitting a limit is not an error for inspect: the caller gets a result with the kind still
    // known, but with no text and no picture.
    ASSERT_TRUE(hostile);
    EXPECT_TRUE(hostile->text.empty());
    EXPECT_FALSE(hostile->image);
    EXPECT_EQ(hostile->guessedKind, qx::FileKind::document);
    EXPECT_LT(took, std::chrono::seconds(10));
    // One file, one helper lost. Trying the same file again on a fresh helper would cost a second
    // one.
    EXPECT_EQ(helpers.pool.replacements(), 1);

    // With a single helper in the pool, this file can only be read if the pool has recovered from
    // the one before.
    auto after = helpers.pool.inspect(temp / "dopo.pdf");
    ASSERT_TRUE(after);
    EXPECT_NE(after->text.find("Documento normale"), std::string::npos);
}

TEST(ReaderPool, ReadsSeveralFilesAtOnce) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 8; ++i) {
        files.push_back(temp / ("documento-" + std::to_string(i) + ".pdf"));
        qxtest::writeFile(files.back(),
                          qxtest::pdfWithPages({"Documento numero " + std::to_string(i) + " della prova"}));
    }
    // Eight callers share three helpers, so more requests can be pending than there are processes
    // to serve them.
    Pool helpers(FileInspector(4000, 64, false), {}, 3);
    std::vector<std::future<std::string>> runs;
    for (const auto& file : files)
        runs.push_back(std::async(std::launch::async, [&, file] {
            // The async policy gives each call its own thread. Under the default policy the calls
            // could be deferred and run one by one at get(), and nothing would overlap.
            auto r = helpers.pool.inspect(file);
            return r ? r->text : std::string("ERRORE");
        }));
    for (size_t i = 0; i < files.size(); ++i) {
        // Run i belongs to file i, so an answer handed to the wrong caller fails on the number
        // even if every file was read.
        const std::string text = runs[i].get();
        EXPECT_NE(text.find("Documento numero " + std::to_string(i)), std::string::npos) << text;
    }
}

// The file opened as the views open it: once, without blocking.
struct Opened {
    int fd;
    // Without O_NONBLOCK, opening a pipe that has no writer would wait forever. O_CLOEXEC keeps
    // the descriptor from leaking into a helper program started meanwhile. On failure fd is -1,
    // which the destructor leaves alone.
    explicit Opened(const std::filesystem::path& path) : fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~Opened() {
        if (fd >= 0) ::close(fd);
    }
};

// A killed child keeps its /proc entry in state "Z" until its parent collects it, so both that
// state and a missing entry count as dead.
bool isZombieOrGone(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    return !(stat >> pidText >> name >> state) || state == "Z";
}

TEST(ReaderPool, DrawsThumbnailsAndPdfPagesAsPixels) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    ASSERT_TRUE(qxtest::saveImage(qxtest::markedImage(300, 200), temp / "foto.jpg"));
    qxtest::writeFile(temp / "tre.pdf", qxtest::pdfWithPages({"Uno", "Due", "Tre"}));
    Pool helpers(FileInspector{});

    Opened photo(temp / "foto.jpg");
    // A photo is fitted into the first number with its proportions kept: 300 x 200 becomes 96 wide
    // and 200 * 96 / 300 = 64 high.
    auto thumbnail = helpers.pool.pictures(photo.fd, "foto.jpg", {96, 0, 1});
    ASSERT_TRUE(thumbnail) << thumbnail.error().message;
    ASSERT_EQ(thumbnail->size(), 1u);
    EXPECT_EQ(thumbnail->front().width, 96);
    EXPECT_EQ(thumbnail->front().height, 64);

    Opened pdf(temp / "tre.pdf");
    // For a PDF the second number is the page width and the third the most pages to draw, so two
    // of the three pages come back, each 200 wide. The pages are upright, hence the height above
    // 200.
    auto pages = helpers.pool.pictures(pdf.fd, "tre.pdf", {4000, 200, 2});
    ASSERT_TRUE(pages) << pages.error().message;
    ASSERT_EQ(pages->size(), 2u) << "no more pages than asked";
    EXPECT_EQ(pages->front().width, 200) << "drawn at the width asked";
    EXPECT_GT(pages->front().height, 200);
    EXPECT_EQ(helpers.pool.replacements(), 0);
}

// Every hostile file ends within the helper's limits or is refused, with an Italian sentence;
// the pool stays usable after each.
TEST(ReaderPool, HostilePicturesEndWithinTheLimitsOrAreRefused) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    qxtest::writeFile(temp / "annidato.pdf", qxtest::nestedStatesPdf(2'000'000));
    qxtest::writeFile(temp / "gigante.pdf", qxtest::giantImagePdf(30000));
    // Only the header is written, so a tiny file claims 100000 x 100000 pixels, ten billion of
    // them. Memory must not be set aside on the word of the header.
    qxtest::writeFile(temp / "enorme.png", qxtest::pngHeaderOnly(100000, 100000, 8, false));
    qxtest::writeFile(temp / "sedici-bit.png", qxtest::pngHeaderOnly(12000, 12000, 16, true));
    // A sparse file has a length of 2 GiB but takes almost no disk. The leading bytes are a real
    // JPEG or PNG signature, so a check of the file type alone does not turn it away.
    ASSERT_TRUE(qxtest::makeSparseFile(temp / "buco.jpg", 2ull << 30, "\xFF\xD8\xFF\xE0"));
    ASSERT_TRUE(qxtest::makeSparseFile(temp / "buco.png", 2ull << 30, "\x89PNG\r\n\x1a\n"));
    qxtest::writeFile(temp / "zeri.pdf", std::string(8192, '\0'));
    qxtest::writeFile(temp / "finto.jpg", "questo non è un jpeg, solo testo con un nome da foto");
    ASSERT_TRUE(qxtest::saveImage(qxtest::markedImage(64, 48), temp / "dopo.png"));
    // Tighter than the app's limits, so the test is quick; the wall-clock limit is what bounds
    // each file whatever the machine's load.
    ReaderPool::Limits limits;
    limits.addressSpaceBytes = 512ull << 20;
    limits.cpuPerFile = std::chrono::seconds(3);
    limits.wallPerFile = std::chrono::seconds(20);
    Pool helpers(FileInspector{}, limits, 1);

    for (const char* name : {"annidato.pdf", "gigante.pdf", "enorme.png", "sedici-bit.png", "buco.jpg", "buco.png",
                             "zeri.pdf", "finto.jpg"}) {
        Opened file(temp / name);
        ASSERT_GE(file.fd, 0) << name;
        // The name travels beside the descriptor, because the pool gets an open file here and not
        // a path.
        auto drawn = helpers.pool.pictures(file.fd, name, {860, 860, 20});
        // The one file whose outcome is fixed: it must run into a limit and say so. The others may
        // be refused or drawn, depending on how far the decoder gets.
        if (std::string_view(name) == "annidato.pdf") {
            ASSERT_FALSE(drawn);
            EXPECT_EQ(drawn.error().message, ReaderPool::kLimitMessage);
        }
        if (drawn) {
            // Ending within the limits with a picture is allowed; a bounded one.
            for (const auto& picture : *drawn) EXPECT_LE(std::max(picture.width, picture.height), 4096) << name;
        } else {
            EXPECT_FALSE(drawn.error().message.empty()) << name;
            // A library's own English message passed straight to the user would most likely
            // contain this word.
            EXPECT_EQ(drawn.error().message.find("error"), std::string::npos) << "Italian: " << name;
        }
        // The same single helper, or its replacement, has to draw a good picture after every
        // hostile one, so damage is pinned to the file that caused it.
        Opened after(temp / "dopo.png");
        auto next = helpers.pool.pictures(after.fd, "dopo.png", {32, 0, 1});
        ASSERT_TRUE(next) << "after " << name << ": " << next.error().message;
        EXPECT_EQ(next->front().width, 32);
    }
}

TEST(ReaderPool, APipeIsNeverReadAndNeverHangsAWorker) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    // Nobody ever writes to these pipes, so a blocking open or read of one would not return.
    ASSERT_TRUE(qxtest::makeFifo(temp / "tubo.jpg"));
    ASSERT_TRUE(qxtest::makeFifo(temp / "tubo.pdf"));
    Pool helpers(FileInspector(4000, 64, false), {}, 1);
    // The calls run on another thread so that the test can stop waiting after 20 seconds and name
    // the cause.
    auto run = std::async(std::launch::async, [&] {
        auto picture = helpers.pool.inspect(temp / "tubo.jpg");
        auto pdf = helpers.pool.inspect(temp / "tubo.pdf");
        Opened pipe(temp / "tubo.jpg");
        auto drawn = helpers.pool.pictures(pipe.fd, "tubo.jpg", {64, 0, 1});
        // The two ways in differ: inspect succeeds with empty fields, while pictures refuses the
        // pipe with an error.
        return picture && picture->text.empty() && !picture->image && pdf && pdf->text.empty() && !drawn;
    });
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "a pipe hung the pool";
    EXPECT_TRUE(run.get());
}

TEST(ReaderPool, AHelperKilledWhileIdleIsReplacedAndTheNextFileIsReadByTheNewOne) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    qxtest::writeFile(temp / "prima.pdf", qxtest::pdfWithPages({"Prima lettera"}));
    qxtest::writeFile(temp / "innocente.pdf", qxtest::pdfWithPages({"Documento innocente"}));
    Pool helpers(FileInspector(4000, 64, false), {}, 1);
    ASSERT_TRUE(helpers.pool.inspect(temp / "prima.pdf"));
    for (const auto how : {SIGKILL, SIGTERM}) {
        // The process ids are taken before the kill and compared after the next read. In the
        // second round this is already the replacement from the first.
        const auto running = helpers.pool.helperProcesses();
        ASSERT_EQ(running.size(), 1u);
        ::kill(running[0], how);
        // Waits up to 500 * 2 ms, one second, for the helper to be really dead. Otherwise the next
        // file could reach a process that is still dying, which is a different case from one lost
        // while idle.
        for (int i = 0; i < 500 && !isZombieOrGone(running[0]); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));

        auto innocent = helpers.pool.inspect(temp / "innocente.pdf");
        ASSERT_TRUE(innocent);
        EXPECT_NE(innocent->text.find("Documento innocente"), std::string::npos) << "read by the new helper";
        EXPECT_NE(helpers.pool.helperProcesses(), running);
    }
    // Two signals, two replacements: the innocent file itself did not cost another helper.
    EXPECT_EQ(helpers.pool.replacements(), 2);
}

// Without a helper program (none found, or removed while the app runs) pictures and PDFs read
// as unreadable: nothing is decoded in this process. Text is still read here. The log says why.
TEST(ReaderPool, WithoutAHelperPicturesAndPdfsAreUnreadableAndTextIsStillRead) {
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    qxtest::writeFile(temp / "bolletta.pdf", qxtest::pdfWithPages({"Bolletta luce marzo"}));
    ASSERT_TRUE(qxtest::saveImage(qxtest::markedImage(80, 60), temp / "foto.jpg"));
    qxtest::writeFile(temp / "note.txt", "appunti della riunione");
    // A copy of the program, removed once its helper is running, then the helper dies.
    const auto copy = temp / "quillmere-reader";
    std::filesystem::copy_file(QX_READER_HELPER, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);

    // An empty path stands for no program found at all. The second pool has one at first and loses
    // it below.
    ReaderPool none(FileInspector(4000, 64, false), 1, std::filesystem::path());
    ReaderPool removed(FileInspector(4000, 64, false), 1, copy);
    // This read makes sure a helper from the copy is running before the copy is deleted. The kill
    // then forces a new start, which must fail.
    ASSERT_TRUE(removed.inspect(temp / "bolletta.pdf"));
    std::filesystem::remove(copy);
    ::kill(removed.helperProcesses().at(0), SIGKILL);

    testing::internal::CaptureStderr();
    for (const ReaderPool* pool : {&none, &removed}) {
        // Each round makes three requests that need a helper: the PDF, the photo and the drawing.
        // Two rounds on two pools make 12, yet the log may hold just two lines, one for each
        // reason.
        for (int twice = 0; twice < 2; ++twice) {
            auto pdf = pool->inspect(temp / "bolletta.pdf");
            ASSERT_TRUE(pdf);
            EXPECT_TRUE(pdf->text.empty());
            EXPECT_EQ(pdf->guessedKind, qx::FileKind::document);
            auto photo = pool->inspect(temp / "foto.jpg");
            ASSERT_TRUE(photo);
            EXPECT_FALSE(photo->image);
            EXPECT_FALSE(photo->pixelSize);
            auto notes = pool->inspect(temp / "note.txt");
            ASSERT_TRUE(notes);
            EXPECT_EQ(notes->text, "appunti della riunione");
            Opened file(temp / "foto.jpg");
            auto drawn = pool->pictures(file.fd, "foto.jpg", {64, 0, 1});
            ASSERT_FALSE(drawn);
            EXPECT_EQ(drawn.error().message, ReaderPool::kNoHelperMessage);
        }
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("programma di lettura non trovato"), std::string::npos) << log;
    EXPECT_NE(log.find("non si avvia"), std::string::npos) << log;
    size_t lines = 0;
    for (char c : log) lines += c == '\n';
    EXPECT_EQ(lines, 2u) << "once per reason:\n" << log;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// __has_feature is tested in an #if of its own, because a compiler that lacks it could not parse
// the call even behind a defined() check on the same line.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(ReaderPool, OutOfDescriptorsAPdfIsUnreadableNotReadHere) {
    // The sanitizer's runtime needs descriptors of its own and dies without them.
    if (kSanitized) GTEST_SKIP() << "not under AddressSanitizer";
    qxtest::TempFolder temp{qxtest::TempFolder::Environment::standIn};
    qxtest::writeFile(temp / "bolletta.pdf", qxtest::pdfWithPages({"Bolletta luce marzo"}));
    ReaderPool pool(FileInspector(4000, 64, false), 1, QX_READER_HELPER);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Capturing needs descriptors of its own, so it starts before they run out and is read after
    // they are given back.
    testing::internal::CaptureStderr();
    // Every descriptor taken but one: the file opens, the helper's socket cannot.
    rlimit few = saved;
    // Only the soft limit is lowered, so it can be raised again afterwards, and 256 keeps the loop
    // that uses up the descriptors short.
    few.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::dup(STDIN_FILENO)) >= 0;) taken.push_back(fd);
    ASSERT_FALSE(taken.empty());
    ::close(taken.back());
    taken.pop_back();
    auto pdf = pool.inspect(temp / "bolletta.pdf");
    // Descriptors and limit are restored before the result is checked: an ASSERT that returned
    // earlier would leave the tests that follow without descriptors.
    for (int fd : taken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(pdf);
    EXPECT_TRUE(pdf->text.empty());
    EXPECT_EQ(pdf->guessedKind, qx::FileKind::document);
    EXPECT_NE(log.find("nessun canale per il lettore"), std::string::npos) << log;
    // The same pool reads the same file once there is room again, so a failed start must not be
    // remembered as final.
    auto later = pool.inspect(temp / "bolletta.pdf");
    ASSERT_TRUE(later);
    EXPECT_NE(later->text.find("Bolletta"), std::string::npos) << "descriptors back: read again";
}

}  // namespace
