/*
 * Resolves colour roles, project colours and category families to a light or dark value, and keeps
 * the one scheme that decides between them. A look-up takes a Pair from a constant table and asks
 * scheme(), which reads the desktop on first use. Once following is on, application theme events
 * and the output of a gsettings monitor both lead to desktopMayHaveChanged(), which passes
 * desktopScheme() to setScheme(). A change is stored first, then given to the application's
 * QPalette, then announced by schemeChanged(), so slots that look colours up again get the new
 * ones.
 */
#include "QuillmereApp/Design/Palette.h"

#include <QApplication>
#include <QGuiApplication>
#include <QEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

namespace qxapp {

namespace {

using Pair = Palette::Pair;

// Indexed by Palette::Role, in its order of declaration.
constexpr std::array<Pair, 15> roles{{
    {0xFFFFFF, 0x1F1F1F},  // surface
    {0xF1F3F4, 0x131314},  // background
    {0xF8F9FA, 0x1B1B1C},  // surfaceAlt
    {0xF1F3F4, 0x2D2E31},  // fill
    {0xDADCE0, 0x3C4043},  // outline
    {0xE8EAED, 0x303134},  // divider
    {0x202124, 0xE8EAED},  // text
    {0x5F6368, 0x9AA0A6},  // textSecondary
    {0x6F747A, 0x9AA0A6},  // textTertiary
    {0x1A73E8, 0x8AB4F8},  // accent
    {0xFFFFFF, 0x062E6F},  // onAccent
    {0xE8F0FE, 0x1B2B48},  // accentContainer
    {0x174EA6, 0xD2E3FC},  // onAccentContainer
    {0x188038, 0x81C995},  // success
    {0xD93025, 0xF28B82},  // danger
}};

// The order is stored data: a project keeps its index, so reordering recolours projects.
constexpr std::array<Pair, 6> projects{{
    {0x1A73E8, 0x8AB4F8},  // blue
    {0xF9AB00, 0xFDD663},  // yellow
    {0x188038, 0x81C995},  // green
    {0xD93025, 0xF28B82},  // red
    {0x9334E6, 0xC58AF9},  // purple
    {0x12B5CB, 0x78D9EC},  // cyan
}};

// The light and dark values behind one Palette::Family; family() picks one side of all four pairs
// at once.
struct FamilyPairs {
    Pair base, container, onContainer, onBase;
};

// Indexed by qx::FileCategory: documents, photos, screenshots, invoices, other.
constexpr std::array<FamilyPairs, 5> families{{
    {{0x1A73E8, 0x8AB4F8}, {0xE8F0FE, 0x1B2B48}, {0x174EA6, 0xD2E3FC}, {0xFFFFFF, 0x062E6F}},
    {{0x188038, 0x81C995}, {0xE6F4EA, 0x16301F}, {0x0D652D, 0xCEEAD6}, {0xFFFFFF, 0x0D3B1E}},
    {{0xF9AB00, 0xFDD663}, {0xFEF7E0, 0x3A2E0B}, {0x7A4F01, 0xFEEFC3}, {0x202124, 0x3A2600}},
    {{0xD93025, 0xF28B82}, {0xFCE8E6, 0x3E1C1A}, {0xA50E0E, 0xFAD2CF}, {0xFFFFFF, 0x5C0B05}},
    {{0x5F6368, 0x9AA0A6}, {0xF1F3F4, 0x2D2E31}, {0x3C4043, 0xE8EAED}, {0xFFFFFF, 0x202124}},
}};

// One gsettings value of org.gnome.desktop.interface, without its quotes; empty when the
// tool is missing or slow. Read once at start, so the short wait is paid once.
QString gnomeInterfaceSetting(const QString& key) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (tool.isEmpty()) return {};
    QProcess process;
    process.start(tool, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), key});
    // A missing key, which ends in a non-zero exit code, is treated like a timeout: the caller
    // gets an empty string and tries its next source.
    if (!process.waitForFinished(800) || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(100);
        return {};
    }
    QString value = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    // Strings are printed in single quotes: 'prefer-dark' with its quotes has 13 characters, and
    // mid(1, 11) leaves prefer-dark. The size check keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && value.startsWith(u'\'') && value.endsWith(u'\'')) value = value.mid(1, value.size() - 2);
    return value;
}

}  // namespace

QColor Palette::Pair::in(ColorScheme scheme) const {
    // Anything but dark resolves to the light value.
    return QColor::fromRgb(QRgb(0xFF000000u | (scheme == ColorScheme::dark ? dark : light)));
}

// The first look-up in the process may wait for the desktop's answer, as scheme() reads it on
// demand.
QColor Palette::Pair::current() const {
    return in(Palette::scheme());
}

Palette& Palette::instance() {
    static Palette* palette = new Palette;  // lives for the process, like the views using it
    return *palette;
}

// Reads the desktop once and remembers the answer. Unlike start() and setScheme(), this neither
// touches the application's QPalette nor emits schemeChanged().
ColorScheme Palette::scheme() {
    Palette& p = instance();
    if (!p.schemeRead_) {
        p.schemeRead_ = true;
        p.scheme_ = desktopScheme();
    }
    return p.scheme_;
}

// Asks the desktop afresh, replacing a scheme set earlier, and emits schemeChanged() even if the
// scheme stays the same. The application's QPalette is set only when a QApplication already
// exists; otherwise the cast gives null and that step is skipped.
void Palette::start() {
    Palette& p = instance();
    p.scheme_ = desktopScheme();
    p.schemeRead_ = true;
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::setPalette(qPalette(p.scheme_));
    emit p.schemeChanged(p.scheme_);
}

void Palette::setScheme(ColorScheme scheme) {
    Palette& p = instance();
    // Before any read, scheme_ holds only its light default, so a first setScheme(light) still
    // counts as a change and sets the QPalette.
    const bool changed = !p.schemeRead_ || p.scheme_ != scheme;
    p.schemeRead_ = true;
    if (!changed) return;
    // Stored before the signal, because slots resolve their colours through scheme().
    p.scheme_ = scheme;
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::setPalette(qPalette(scheme));
    emit p.schemeChanged(scheme);
}

// Call this once the application object exists: the event filter is installed only then, and later
// calls return at once while following_ is set. Without gsettings, the event filter alone does the
// following.
void Palette::followDesktop() {
    Palette& p = instance();
    if (p.following_) return;
    p.following_ = true;
    // Desktops with a Qt platform theme (KDE, or GNOME through a theme plugin) announce a
    // new scheme as a theme or palette change of the application.
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(&p);
    // GNOME and the desktops that keep its settings tell a change of the key through
    // "gsettings monitor", which prints one line per change and runs until it is stopped.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (tool.isEmpty()) return;
    p.monitor_ = new QProcess(&p);
    p.monitor_->setProcessChannelMode(QProcess::SeparateChannels);
    p.monitor_->setStandardErrorFile(QProcess::nullDevice());
    connect(p.monitor_, &QProcess::readyReadStandardOutput, &p, [&p] {
        if (!p.monitor_) return;
        const QByteArray lines = p.monitor_->readAllStandardOutput();
        // Changes to other keys of the same schema, such as fonts, are ignored. Several lines
        // arriving together cause a single new reading of the desktop.
        if (lines.contains("color-scheme") || lines.contains("gtk-theme")) p.desktopMayHaveChanged();
    });
    p.monitor_->start(tool, {QStringLiteral("monitor"), QStringLiteral("org.gnome.desktop.interface")});
}

void Palette::stopFollowing() {
    Palette& p = instance();
    if (!p.following_) return;
    p.following_ = false;
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(&p);
    if (p.monitor_) {
        // Disconnected before the kill, so output still arriving during the wait cannot start
        // another reading. The wait lets the process end before its QProcess is deleted, and the
        // null pointer lets followDesktop() start a new one.
        p.monitor_->disconnect(&p);
        p.monitor_->kill();
        p.monitor_->waitForFinished(1000);
        delete p.monitor_;
        p.monitor_ = nullptr;
    }
}

// Reacts to theme changes sent to the application object itself. The reading is queued because
// desktopScheme() can block on gsettings, and so runs after this event has been handled.
bool Palette::eventFilter(QObject* watched, QEvent* event) {
    // Our own QApplication::setPalette() also sends a palette change: desktopScheme() then
    // reads the same preference again and setScheme() changes nothing.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ThemeChange)
        QMetaObject::invokeMethod(this, &Palette::desktopMayHaveChanged, Qt::QueuedConnection);
    // The base filter returns false, so the event still reaches the application.
    return QObject::eventFilter(watched, event);
}

// The desktop wins over a scheme set by hand: after setScheme(dark), a reported change on a light
// desktop brings light back.
void Palette::desktopMayHaveChanged() {
    setScheme(desktopScheme());
}

ColorScheme Palette::desktopScheme() {
    // Only an explicit preference decides here; another value, or an empty one after a failure,
    // falls through to the weaker signs below. Both keys together can mean two gsettings runs,
    // each with its own wait.
    const QString preference = gnomeInterfaceSetting(QStringLiteral("color-scheme"));
    if (preference == QLatin1String("prefer-dark")) return ColorScheme::dark;
    if (preference == QLatin1String("prefer-light")) return ColorScheme::light;
    // A name such as "Adwaita-dark" says dark; a name without the word proves nothing, so the
    // search goes on.
    if (gnomeInterfaceSetting(QStringLiteral("gtk-theme")).contains(QLatin1String("dark"), Qt::CaseInsensitive))
        return ColorScheme::dark;
    // Needs a GUI application for its palette. Lightness runs from 0 to 255, so 128 splits it in
    // the middle.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
        QGuiApplication::palette().color(QPalette::Window).lightness() < 128)
        return ColorScheme::dark;
    return ColorScheme::light;
}

// The role's number is used as the index without a check, so a new role needs its row at the same
// position in the table.
Palette::Pair Palette::pair(Role role) {
    return roles[static_cast<size_t>(role)];
}

const std::array<Palette::Pair, 6>& Palette::projectColors() {
    return projects;
}

QColor Palette::projectColor(int64_t colorIndex) {
    const int64_t count = int64_t(projects.size());
    // In C++ the remainder keeps the sign of the dividend, hence the second step: -1 gives -1,
    // then 5, so cyan; 7 gives 1, so yellow.
    return projects[size_t(((colorIndex % count) + count) % count)].current();
}

Palette::Family Palette::family(qx::FileCategory category) {
    return family(category, scheme());
}

// The colours returned are fixed to the given scheme; a view that keeps them has to ask again
// after schemeChanged().
Palette::Family Palette::family(qx::FileCategory category, ColorScheme scheme) {
    const FamilyPairs& f = families[static_cast<size_t>(category)];
    return {f.base.in(scheme), f.container.in(scheme), f.onContainer.in(scheme), f.onBase.in(scheme)};
}

QPalette Palette::qPalette(ColorScheme scheme) {
    auto c = [scheme](Role role) { return color(role, scheme); };
    QPalette p;
    // Active and inactive get the same colours, so widgets keep their look when their window loses
    // focus.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, c(Role::surface));
        p.setColor(group, QPalette::WindowText, c(Role::text));
        p.setColor(group, QPalette::Base, c(Role::surface));
        p.setColor(group, QPalette::AlternateBase, c(Role::surfaceAlt));
        p.setColor(group, QPalette::Text, c(Role::text));
        p.setColor(group, QPalette::Button, c(Role::fill));
        p.setColor(group, QPalette::ButtonText, c(Role::text));
        p.setColor(group, QPalette::PlaceholderText, c(Role::textTertiary));
        p.setColor(group, QPalette::Highlight, c(Role::accentContainer));
        p.setColor(group, QPalette::HighlightedText, c(Role::onAccentContainer));
        p.setColor(group, QPalette::ToolTipBase, c(Role::surface));
        p.setColor(group, QPalette::ToolTipText, c(Role::text));
        p.setColor(group, QPalette::Link, c(Role::accent));
        p.setColor(group, QPalette::Mid, c(Role::outline));
        p.setColor(group, QPalette::Midlight, c(Role::divider));
        p.setColor(group, QPalette::Light, c(Role::surface));
        p.setColor(group, QPalette::Dark, c(Role::outline));
        p.setColor(group, QPalette::Shadow, QColor(0, 0, 0, 60));
    }
    // Disabled widgets differ by dimmer text and a changed Base; roles not set for this group keep
    // what a default-constructed QPalette holds.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, c(Role::textTertiary));
    p.setColor(QPalette::Disabled, QPalette::Window, c(Role::surface));
    p.setColor(QPalette::Disabled, QPalette::Base, c(Role::surfaceAlt));
    p.setColor(QPalette::Disabled, QPalette::Button, c(Role::fill));
    return p;
}

// The widget is the connection's context, so Qt drops the connection when it is destroyed. Each
// call adds another connection; one per widget is enough.
void Palette::repaintOnChange(QWidget* widget) {
    QObject::connect(&instance(), &Palette::schemeChanged, widget, [widget] { widget->update(); });
}

void Palette::fillBackground(QWidget* widget, Role role) {
    widget->setAutoFillBackground(true);
    auto apply = [widget, role] {
        // Starts from the widget's own palette, so its other colours survive, and looks the role
        // up again on each run to get the scheme then current.
        QPalette p = widget->palette();
        p.setColor(QPalette::Window, color(role));
        widget->setPalette(p);
    };
    apply();
    QObject::connect(&instance(), &Palette::schemeChanged, widget, apply);
}

}  // namespace qxapp
