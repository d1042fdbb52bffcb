/*
 * Checks that command-line flags are read into options and written back as arguments that parse to
 * the same options.
 */
#include "QuillmereApp/App/LaunchOptions.h"

#include <gtest/gtest.h>

namespace qxapp {
namespace {

TEST(LaunchOptions, ReadsEachFlagAndIgnoresTheRest) {
    const auto options =
        LaunchOptions::parse({"quillmere", "--autostart", "--unknown", "--search", "--snapshots", "/tmp/shots"});
    EXPECT_TRUE(options.search);
    EXPECT_TRUE(options.autostart);
    ASSERT_TRUE(options.snapshotsFolder.has_value());
    EXPECT_EQ(*options.snapshotsFolder, "/tmp/shots");
    // The program name is not written back, which is why the next check puts it in front again.
    EXPECT_EQ(LaunchOptions::parse({"quillmere"}).toArguments(), QStringList());
    EXPECT_EQ(LaunchOptions::parse(QStringList{"quillmere"} + options.toArguments()).toArguments(),
              options.toArguments());
}

TEST(LaunchOptions, SnapshotsWithoutAFolderIsIgnoredAndOnlyTheFirstCounts) {
    EXPECT_FALSE(LaunchOptions::parse({"quillmere", "--snapshots"}).snapshotsFolder.has_value());
    EXPECT_EQ(LaunchOptions::parse({"quillmere", "--snapshots", "a", "--snapshots", "b"}).snapshotsFolder, "a");
    // Whatever follows the first "--snapshots" is taken as the folder, even when it looks like a
    // flag.
    EXPECT_EQ(LaunchOptions::parse({"quillmere", "--snapshots", "--snapshots", "b"}).snapshotsFolder, "--snapshots");
}

}  // namespace
}  // namespace qxapp
