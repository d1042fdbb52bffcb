// The colours of every view: fifteen roles, six project colours and a four-colour family per
// file category, each a light and a dark sRGB value. One colour scheme is current for the
// whole process: read from the desktop at start, changed with setScheme() (the screenshot
// generator renders both), announced by schemeChanged().
//
//   qxapp::Palette::start();                                     // at launch: the desktop's scheme
//   painter.fillRect(rect, qxapp::Palette::surface());          // the current scheme
//   qxapp::Palette::family(qx::FileCategory::invoices).base;     // a category's strong colour
//   qxapp::Palette::setScheme(qxapp::ColorScheme::dark);         // redraws every view
//   QObject::connect(&qxapp::Palette::instance(), &qxapp::Palette::schemeChanged, w, [w] { w->update(); });
//
// Main thread only (the scheme is the UI's state); the colour tables are constants.
#pragma once

#include "QXCore/Vocabulary.h"

#include <QColor>
#include <QObject>
#include <QPalette>

#include <array>
#include <cstdint>

class QProcess;
class QWidget;

namespace qxapp {

enum class ColorScheme { light, dark };

class Palette final : public QObject {
    Q_OBJECT

public:
    enum class Role {
        surface,
        background,
        surfaceAlt,
        fill,
        outline,
        divider,
        text,
        textSecondary,
        textTertiary,
        accent,
        onAccent,
        accentContainer,
        onAccentContainer,
        success,
        danger
    };

    // One colour in both schemes, written 0xRRGGBB.
    struct Pair {
        uint32_t light = 0;
        uint32_t dark = 0;
        QColor in(ColorScheme scheme) const;
        QColor current() const;
        bool operator==(const Pair&) const = default;
    };

    struct Family {
        QColor base;         // tile fill, active filter pill
        QColor container;    // soft background in the category's hue
        QColor onContainer;  // text on container
        QColor onBase;       // text and symbols on base
    };

    static Palette& instance();

    // Takes the desktop's scheme and gives the application's QPalette its colours; called
    // once at launch, before the first window.
    static void start();
    // The current scheme; the desktop's when neither start() nor setScheme() ran yet.
    static ColorScheme scheme();
    // Emits schemeChanged() and refreshes the application's QPalette when the scheme changes.
    static void setScheme(ColorScheme scheme);
    // Follows the desktop while the application runs: each change of the GNOME colour-scheme
    // or GTK theme key (watched with "gsettings monitor"), and each theme or palette change
    // the platform reports, sets the scheme to desktopScheme() again. Idempotent.
    static void followDesktop();
    // Stops following (tests; the watcher process ends).
    static void stopFollowing();
    // The desktop's preference: the GNOME colour-scheme key, then a dark GTK theme name, then
    // the lightness of the platform's window colour. Light when nothing says dark.
    static ColorScheme desktopScheme();

    static Pair pair(Role role);
    static QColor color(Role role) { return pair(role).current(); }
    static QColor color(Role role, ColorScheme scheme) { return pair(role).in(scheme); }

    static QColor surface() { return color(Role::surface); }
    static QColor background() { return color(Role::background); }
    static QColor surfaceAlt() { return color(Role::surfaceAlt); }
    static QColor fill() { return color(Role::fill); }
    static QColor outline() { return color(Role::outline); }
    static QColor divider() { return color(Role::divider); }
    static QColor text() { return color(Role::text); }
    static QColor textSecondary() { return color(Role::textSecondary); }
    static QColor textTertiary() { return color(Role::textTertiary); }
    static QColor accent() { return color(Role::accent); }
    static QColor onAccent() { return color(Role::onAccent); }
    static QColor accentContainer() { return color(Role::accentContainer); }
    static QColor onAccentContainer() { return color(Role::onAccentContainer); }
    static QColor success() { return color(Role::success); }
    static QColor danger() { return color(Role::danger); }

    // Blue, yellow, green, red, purple, cyan: a project's stored index picks one, modulo 6.
    static const std::array<Pair, 6>& projectColors();
    static QColor projectColor(int64_t colorIndex);

    static Family family(qx::FileCategory category);
    static Family family(qx::FileCategory category, ColorScheme scheme);

    // A QPalette of these roles, for standard widgets (fields, lists, scroll bars).
    static QPalette qPalette(ColorScheme scheme);
    // Calls widget->update() whenever the scheme changes, for as long as the widget lives.
    static void repaintOnChange(QWidget* widget);
    // Fills the widget's background with the role's colour (its Window colour, filled by Qt),
    // now and after every change of scheme.
    static void fillBackground(QWidget* widget, Role role);

signals:
    void schemeChanged(qxapp::ColorScheme scheme);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Palette() = default;
    void desktopMayHaveChanged();
    QProcess* monitor_ = nullptr;
    bool following_ = false;
    ColorScheme scheme_ = ColorScheme::light;
    bool schemeRead_ = false;
};

}  // namespace qxapp
