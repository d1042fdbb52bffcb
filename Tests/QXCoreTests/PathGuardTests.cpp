/*
 * Checks which paths are off limits for moving files, which names look like unfinished downloads,
 * and the path helpers beneath. A path is first freed of "." and "..", then tested against places
 * (system trees and the user's internal folders) and against its single components. Being in the
 * temporary folder lifts the place rules but not the component rule. The places are passed in as
 * data, so most cases need no real folders; one test uses a real symbolic link and one reads the
 * environment.
 */
#include "QXCore/FilePath.h"
#include "QXCore/PathGuard.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using qx::PathGuard::isIncompleteDownload;
using qx::PathGuard::isProtected;
using qx::PathGuard::Places;

namespace {

// A made-up machine: the user "anna" with a temporary folder of her own.
Places annasPlaces() {
    // The temporary folder lies outside the system trees and the home, so it does not exempt other
    // cases in the table by accident.
    Places p;
    p.home = "/home/anna";
    p.temporary = {"/qx-scratch/tmp"};
    p.userInternals = {"/home/anna/.config", "/home/anna/.cache", "/home/anna/.local",
                       "/home/anna/.local/share/Quillmere"};
    return p;
}

TEST(PathGuard, PlacesAndComponents) {
    struct Case {
        const char* path;
        bool protectedPlace;
    };
    // Near misses stand beside the hits: "/libri" merely begins like "/lib", "/home/usr" has the
    // name in the wrong position, and "/home/anna/Library" is not the Library at the root. The
    // name ".app" alone is not a bundle, since nothing stands before the dot. The path with three
    // ".." ends up as "/etc/passwd".
    const Case cases[] = {
        // Linux system trees, whole components, exact.
        {"/usr/share/doc/x.pdf", true},
        {"/etc", true},
        {"/etc/", true},
        {"/var/lib/x", true},
        {"/run/lock/x", true},
        {"/lib/x.so", true},
        {"/boot/vmlinuz", true},
        {"/tmp/other.txt", true},
        {"/libri/romanzo.pdf", false},
        {"/usrdata/a.pdf", false},
        {"/Usr/a.pdf", false},
        {"/home/usr/a.pdf", false},
        // User places under /var and /run, and the mounts.
        {"/var/home/anna/Documenti/a.pdf", false},
        {"/run/media/anna/USB/a.pdf", false},
        {"/run/user/1000/gvfs/smb-share/a.pdf", false},
        {"/run/user/1000/bus", true},
        {"/media/usb/a.pdf", false},
        {"/mnt/nas/a.pdf", false},
        // macOS prefixes, any letter case.
        {"/Library/Preferences/x.plist", true},
        {"/LIBRARY/x", true},
        {"/System", true},
        // The user's own settings and caches, and the app's data.
        {"/home/anna/.config/app.conf", true},
        {"/home/anna/.cache", true},
        {"/home/anna/.local/share/Trash/files/a.pdf", true},
        {"/home/anna/.configs/a.pdf", false},
        {"/home/anna/.Config/a.pdf", false},
        {"/home/anna", false},
        {"/home/anna/Documenti/a.pdf", false},
        {"/home/anna/Library/a.pdf", false},
        // Component rule.
        {"/home/anna/Projects/site/node_modules/pkg/index.js", true},
        {"/home/anna/Work/.Git/config", true},
        {"/home/anna/Music/Song.band/x", true},
        {"/home/anna/Desktop/Report.app", true},
        {"/home/anna/Downloads/Tool.pkg", true},
        {"/media/usb/.Trash-1000/files/a.pdf", true},
        {"/home/anna/Documents/Applications notes.pdf", false},
        {"/home/anna/Downloads/photo.tmp", false},
        {"/home/anna/.app", false},
        // "." and ".." are removed before testing.
        {"/home/anna/Documenti/../../../etc/passwd", true},
        {"/home/anna/./Documenti/a.pdf", false},
        // The temporary folder is exempt from the place rules, not from the component rule.
        {"/qx-scratch/tmp/a.pdf", false},
        {"/qx-scratch/tmp/repo/.git/HEAD", true},
    };
    const Places places = annasPlaces();
    for (const auto& c : cases) EXPECT_EQ(isProtected(c.path, places), c.protectedPlace) << c.path;
}

TEST(PathGuard, TemporaryFolderInsideASystemTreeStaysExempt) {
    Places places = annasPlaces();
    // The exempt folder now lies under "/var", a protected tree. "qx2" stays protected because the
    // comparison takes whole components, and "node_modules" because the exemption does not reach
    // the component rule.
    places.temporary = {"/var/tmp/qx"};
    EXPECT_FALSE(isProtected("/var/tmp/qx/a.pdf", places));
    EXPECT_TRUE(isProtected("/var/tmp/qx2/a.pdf", places));
    EXPECT_TRUE(isProtected("/var/tmp/qx/node_modules/a.js", places));
}

TEST(PathGuard, HomeInsideASystemTreeIsNotProtectedForBeingThere) {
    Places places = annasPlaces();
    // The home opens just its own branch of "/srv"; "/srv/other" stays protected. The internal
    // folders are absolute paths, so they must be moved along with the home.
    places.home = "/srv/users/anna";
    places.userInternals = {"/srv/users/anna/.config"};
    EXPECT_FALSE(isProtected("/srv/users/anna/Documenti/a.pdf", places));
    EXPECT_TRUE(isProtected("/srv/users/anna/.config/x", places));
    EXPECT_TRUE(isProtected("/srv/other/a.pdf", places));
}

TEST(PathGuard, SymbolicLinkToASystemTreeIsProtectedThroughIt) {
    qxtest::TempFolder folder;
    const fs::path dir = folder.path();
    fs::create_directory_symlink("/usr", dir / "shortcut");
    Places places = annasPlaces();
    // The guard follows links, so the temporary folder must be given in resolved form too;
    // otherwise a system whose temporary folder is itself a link would not match. The shortcut
    // lies inside the exempt folder but leads to "/usr", and the target decides.
    places.temporary = {qx::filepath::resolved(fs::temp_directory_path())};
    EXPECT_TRUE(isProtected(dir / "shortcut" / "share", places));
    EXPECT_FALSE(isProtected(dir / "plain.txt", places));
}

TEST(PathGuard, CurrentPlacesReadTheEnvironment) {
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    Places places = Places::current();
    EXPECT_FALSE(places.temporary.empty());
    EXPECT_FALSE(places.userInternals.empty());
    // The user's settings are protected when the home is a usual one.
    Places usual = places;
    // The home of a test run may itself lie in the temporary folder, whose exemption would hide
    // the rule; an unrelated folder takes its place.
    usual.temporary = {"/qx-none"};
    EXPECT_TRUE(isProtected(std::string(home) + "/.config/x", usual));
}

TEST(PathGuard, IncompleteDownloads) {
    struct Case {
        const char* path;
        bool incomplete;
    };
    // The last extension counts, in any letter case, so "notes.tmp.pdf" is complete. "part"
    // without a dot is an ordinary name, and "~" marks a lock file just when "$" follows.
    const Case cases[] = {
        {"/d/a.CRDOWNLOAD", true},   {"/d/b.part", true},        {"/d/c.icloud", true},     {"/d/.DS_Store", true},
        {"/d/~$Budget.xlsx", true},  {"/d/photo.tmp", true},     {"/d/x.opdownload", true}, {"/d/Budget.xlsx", false},
        {"/d/notes.tmp.pdf", false}, {"/d/~Budget.xlsx", false}, {"/d/part", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isIncompleteDownload(c.path), c.incomplete) << c.path;
}

TEST(FilePath, StandardizeAndCompare) {
    using namespace qx::filepath;
    EXPECT_EQ(standardized("/home/a/./x/../b/"), "/home/a/b");
    // Going up from the root stays at the root, so surplus ".." parts cannot produce a relative
    // path.
    EXPECT_EQ(standardized("/../../etc"), "/etc");
    EXPECT_EQ(standardized("/"), "/");
    // A folder counts as within itself, while "Prova2" shares just a prefix with "Prova" and
    // letter case matters.
    EXPECT_TRUE(isWithin("/home/a/Prova/x", "/home/a/Prova"));
    EXPECT_TRUE(isWithin("/home/a/Prova", "/home/a/Prova"));
    EXPECT_FALSE(isWithin("/home/a/Prova2", "/home/a/Prova"));
    EXPECT_FALSE(isWithin("/home/a/prova", "/home/a/Prova"));
    EXPECT_TRUE(isWithin("/x", "/"));
    EXPECT_EQ(extension("a.tar.gz"), "gz");
    // A leading dot marks a hidden file, not an extension.
    EXPECT_EQ(extension(".bashrc"), "");
    EXPECT_EQ(withoutExtension("report.pdf"), "report");
    EXPECT_EQ(withoutExtension("README"), "README");
    EXPECT_EQ(parentPath("/a/b"), "/a");
    EXPECT_EQ(parentPath("/a"), "/");
    EXPECT_EQ(lastComponent("/a/b/"), "b");
    // Joining to the root must not double the slash.
    EXPECT_EQ(joined("/", "x"), "/x");
}

}  // namespace
