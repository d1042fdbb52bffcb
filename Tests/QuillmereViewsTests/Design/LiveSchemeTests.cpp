// The theme follows the desktop while the application runs: a change of the colour-scheme key,
// told by "gsettings monitor", switches the palette without a restart.
#include "Support/AppTestEnvironment.h"
#include "Support/TempFolder.h"

#include "QuillmereApp/Design/Palette.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdlib>

namespace qxapp {
namespace {

// A stand-in for gsettings: "get" prints the value kept in a file, "monitor" prints one line
// each time the test drops a ".changed" file beside it.
constexpr const char* fakeGsettings = R"(#!/bin/sh
value=$(cat "$QX_FAKE_SCHEME")
case "$1" in
  get) echo "'$value'" ;;
  monitor)
    while :; do
      if [ -f "$QX_FAKE_SCHEME.changed" ]; then rm -f "$QX_FAKE_SCHEME.changed"; echo "color-scheme: '$(cat "$QX_FAKE_SCHEME")'"; fi
      sleep 0.05
    done ;;
esac
)";

TEST(LiveScheme, TheThemeFollowsTheDesktopWhileRunning) {
    qxtest::app();
    qxtest::TempFolder folder;
    const std::string tool = (folder.path() / "gsettings").string();
    qxtest::writeFile(tool, fakeGsettings);
    QFile::setPermissions(QString::fromStdString(tool), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const std::string scheme = (folder.path() / "scheme").string();
    qxtest::writeFile(scheme, "prefer-light");
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(folder.path().string()) + ":" + oldPath);
    qputenv("QX_FAKE_SCHEME", QByteArray::fromStdString(scheme));

    Palette::setScheme(ColorScheme::light);
    Palette::followDesktop();
    QSignalSpy changed(&Palette::instance(), &Palette::schemeChanged);
    qxtest::writeFile(scheme, "prefer-dark");
    qxtest::writeFile(scheme + ".changed", "");
    EXPECT_TRUE(qxtest::spinUntil([] { return Palette::scheme() == ColorScheme::dark; }, std::chrono::seconds(5)));
    EXPECT_EQ(changed.count(), 1);

    qxtest::writeFile(scheme, "prefer-light");
    qxtest::writeFile(scheme + ".changed", "");
    EXPECT_TRUE(qxtest::spinUntil([] { return Palette::scheme() == ColorScheme::light; }, std::chrono::seconds(5)));

    Palette::stopFollowing();
    qputenv("PATH", oldPath);
    qunsetenv("QX_FAKE_SCHEME");
    Palette::setScheme(ColorScheme::light);
}

}  // namespace
}  // namespace qxapp
