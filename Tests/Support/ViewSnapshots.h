// Pictures of a view in both colour schemes, for looking at what a test drew. Written only
// when QX_SNAPSHOT_DIR names a folder, as <name>-light.png and <name>-dark.png; otherwise
// nothing is written.
//
//   qxtest::saveSnapshots(page, "search-page");
#pragma once

#include "Support/AppTestEnvironment.h"

#include "QuillmereApp/Design/Palette.h"

#include <QDir>
#include <QWidget>

namespace qxtest {

using namespace qxapp;  // the app model's names, as in the code under test

inline void saveSnapshots(QWidget* widget, const QString& name) {
    const QString folder = qEnvironmentVariable("QX_SNAPSHOT_DIR");
    if (folder.isEmpty() || !widget) return;
    QDir().mkpath(folder);
    const ColorScheme before = Palette::scheme();
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        Palette::setScheme(scheme);
        drainEvents();
        widget->grab().save(
            folder + QLatin1Char('/') + name +
            (scheme == ColorScheme::light ? QStringLiteral("-light.png") : QStringLiteral("-dark.png")));
    }
    Palette::setScheme(before);
    drainEvents();
}

}  // namespace qxtest
