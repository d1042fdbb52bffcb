/*
 * Builds small folder trees, runs the static candidates scan over one or more roots and checks
 * which files come back, their kind and their order. The scan walks into subfolders, leaving out
 * hidden, unfinished, oversized and linked entries as well as whole software projects. Folders it
 * could not read are reported through an optional second argument.
 */
#include "QXWatch/ScopeScanner.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <unistd.h>

using qx::ScopeScanner;
namespace fs = std::filesystem;

namespace {

std::set<std::string> relativePaths(const qxtest::TempFolder& tmp, const std::vector<ScopeScanner::Candidate>& found) {
    // Paths are made relative to the temporary folder so they can be written out in the tests; the
    // set drops the order, which another test checks.
    std::set<std::string> out;
    for (const auto& c : found) out.insert(fs::relative(c.path, tmp.path()).string());
    return out;
}

TEST(ScopeScanner, KeepsDocumentsAndImagesAndLeavesOutWhatIsNotWorthReading) {
    qxtest::TempFolder tmp;
    tmp.write("root/fattura.pdf");
    tmp.write("root/FOTO.HEIC");
    tmp.write("root/archivio.zip");
    // An empty file has nothing to read, so it is left out even with a good extension.
    tmp.write("root/vuoto.txt", "");
    tmp.write("root/scaricando.pdf.crdownload");
    tmp.write("root/.nascosto.pdf");
    tmp.write("root/.cartella/dentro.pdf");
    // The name is matched with its case: Library is skipped, while library further down is an
    // ordinary folder whose file is found.
    tmp.write("root/Library/a.pdf");
    tmp.write("root/Caches/a.pdf");
    tmp.write("root/library/dentro.pdf");
    tmp.write("root/build/x.pdf");
    tmp.write("root/Tesi.pages/index.pdf");
    tmp.write("root/sub/deep/nota.md");
    tmp.write("root/uno.py/x.pdf");  // a folder named like source counts once at most
    fs::create_symlink(tmp / "root/fattura.pdf", tmp / "root/link.pdf");
    tmp.write("elsewhere/linked.pdf");
    fs::create_symlink(tmp / "elsewhere", tmp / "root/linkdir");
    fs::create_symlink(tmp / "root", tmp / "root/sub/loop");  // a loop never followed

    auto found = ScopeScanner::candidates({tmp / "root"});
    EXPECT_EQ(relativePaths(tmp, found),
              (std::set<std::string>{"root/fattura.pdf", "root/FOTO.HEIC", "root/library/dentro.pdf",
                                     "root/sub/deep/nota.md", "root/uno.py/x.pdf"}));
    for (const auto& c : found)
        EXPECT_EQ(c.kind, c.path.ends_with("HEIC") ? ScopeScanner::Kind::image : ScopeScanner::Kind::document);
}

TEST(ScopeScanner, SoftwareProjectsAreSkippedWhole) {
    // Each marker is added beside two documents that would otherwise be found, so an empty result
    // proves the whole tree was skipped, sub/inner.pdf included. A marker without a slash becomes
    // a plain file, even "src".
    struct Case {
        const char* marker;
        bool skipped;
    } cases[] = {
        {".git/HEAD", true},      {"src/main.c", true}, {"src", true},       {".env", true},
        {"CMakeLists.txt", true}, {"a.py", false},      {"a.py+b.py", true}, {"Makefile", true},
    };
    for (const Case& c : cases) {
        qxtest::TempFolder tmp;
        tmp.write("root/doc.pdf");
        tmp.write("root/sub/inner.pdf");
        std::string marker = c.marker;
        // A plus sign joins two files in one case: a.py alone leaves the folder readable, a.py
        // with b.py makes it a project.
        if (auto plus = marker.find('+'); plus != std::string::npos) {
            tmp.write("root/" + marker.substr(0, plus));
            tmp.write("root/" + marker.substr(plus + 1));
        } else {
            tmp.write("root/" + marker);
        }
        auto found = ScopeScanner::candidates({tmp / "root"});
        EXPECT_EQ(found.empty(), c.skipped) << c.marker;
    }
}

TEST(ScopeScanner, SizeBoundsAreInclusiveAtTheTop) {
    qxtest::TempFolder tmp;
    std::string exact = tmp.write("root/exact.pdf");
    std::string over = tmp.write("root/over.pdf");
    // The files are stretched after writing, so no content of that size has to be produced; one
    // extra byte is enough to be left out.
    fs::resize_file(exact, ScopeScanner::maxFileBytes);
    fs::resize_file(over, ScopeScanner::maxFileBytes + 1);
    EXPECT_EQ(relativePaths(tmp, ScopeScanner::candidates({tmp / "root"})), std::set<std::string>{"root/exact.pdf"});
}

TEST(ScopeScanner, AllRootsTogetherNewestFirstAndUnreadableFoldersAreNamed) {
    qxtest::TempFolder tmp;
    std::string a = tmp.write("one/a.pdf");
    std::string b = tmp.write("two/b.pdf");
    std::string c = tmp.write("one/inner/c.pdf");
    qxtest::setModified(a, 2000);
    qxtest::setModified(b, 3000);
    qxtest::setModified(c, 1000);
    tmp.write("one/locked/secret.pdf");
    // TempFolder restores the permissions in its destructor, otherwise the folder could not be
    // removed.
    fs::permissions(tmp / "one/locked", fs::perms::none);

    std::vector<std::string> unreadable;
    // The last root lies inside the first, so c.pdf is reached from both.
    auto found = ScopeScanner::candidates({tmp / "one", tmp / "two", tmp / "missing", tmp / "one/inner"}, &unreadable);
    std::vector<std::string> order;
    for (const auto& f : found) order.push_back(f.path);
    // A missing root is named like a folder that cannot be opened, and the scan goes on with the
    // others.
    std::set<std::string> expectUnreadable{tmp / "missing"};
    if (geteuid() == 0) {
        // The superuser reads any folder: the locked file is found, dated now, so first.
        ASSERT_FALSE(order.empty());
        order.erase(order.begin());
    } else {
        expectUnreadable.insert(tmp / "one/locked");
    }
    EXPECT_EQ(order, (std::vector<std::string>{b, a, c, tmp / "one/inner/c.pdf"}))
        << "a root inside another gives its files twice";
    EXPECT_EQ(std::set<std::string>(unreadable.begin(), unreadable.end()), expectUnreadable);
}

TEST(ScopeScanner, NamesThatAreNotUtf8ArePassedOver) {
    qxtest::TempFolder tmp;
    tmp.write("root/\xff.pdf");
    // Here the folder has the bad name, so the file inside must be passed over although its own
    // name is plain ASCII.
    tmp.write("root/\xfe/inside.pdf");
    std::string good = tmp.write("root/ok.pdf");
    auto found = ScopeScanner::candidates({tmp / "root"});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, good);
}

}  // namespace
