/*
 * Turns the model's state into a tray picture and its tooltip. Signals from the model and the
 * settings lead to redraw(), which rebuilds both from scratch; the short count or progress comes
 * from text(), so badge and tooltip agree while indexing runs. Nothing is cached between redraws.
 * The tray icon is optional: the notification handler is connected first and works without it.
 */
#include "QuillmereApp/App/MenuBarLabel.h"

#include "QuillmereApp/Design/AppNotifier.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Model/AppModel.h"
#include "QuillmereApp/Shared/ModelNotice.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>

namespace qxapp {

namespace {
constexpr int traySide = 64;  // drawn large; the tray scales it to its own size
}  // namespace

MenuBarLabel::MenuBarLabel(AppModel& app, std::function<void(const QString&)> openWindow, QObject* parent)
    : QObject(parent), app_(app), openWindow_(std::move(openWindow)) {
    connect(&AppNotifier::instance(), &AppNotifier::posted, this, [this](const QString& name, const QVariant& object) {
        if (name != QLatin1String("openQuillmereWindow")) return;
        if (object.typeId() != QMetaType::QString) return;  // anything else opens nothing
        if (openWindow_) openWindow_(object.toString());
    });
    // Availability is asked once, here. Without a tray, tray_ stays null, and redraw() and
    // setMenu() check for that.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = new QSystemTrayIcon(this);
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // Only a plain click counts; the context menu is opened by Qt from the menu given to
            // setMenu().
            if (reason == QSystemTrayIcon::Trigger) emit activated();
        });
    }
    connect(&app, &AppModel::indexingChanged, this, &MenuBarLabel::redraw);
    connect(&app, &AppModel::arrivalsChanged, this, &MenuBarLabel::redraw);
    connect(&app, &AppModel::modelStateChanged, this, &MenuBarLabel::redraw);
    // Of the settings, only this switch changes what text() returns, so the others cause no
    // repaint.
    connect(&app.settings(), &AppSettings::settingChanged, this, [this](const QString& key) {
        if (key == QLatin1String(AppSettings::organizeEnabledKey)) redraw();
    });
    // The picture must be set before show(): a tray icon shown without one has nothing to display.
    redraw();
    if (tray_) tray_->show();
}

MenuBarLabel::~MenuBarLabel() = default;

// Neither this class nor QSystemTrayIcon takes ownership of the menu, so the caller keeps it
// alive.
void MenuBarLabel::setMenu(QMenu* menu) {
    menu_ = menu;
    if (tray_) tray_->setContextMenu(menu);
}

QString MenuBarLabel::text() const {
    // Progress wins over the count: with 12 of 340 read and 5 files waiting, the result is
    // "12/340", not "5".
    if (const auto& progress = app_.indexing())
        return QString::number(progress->done) + u'/' + QString::number(progress->total);
    if (app_.settings().organizeEnabled() && !app_.arrivals().empty())
        return QString::number(app_.arrivals().size());
    return {};
}

QString MenuBarLabel::accessibleLabel() const {
    if (app_.arrivals().empty()) return QStringLiteral("Quillmere");
    return QStringLiteral("Quillmere, %1 file nuovi").arg(app_.arrivals().size());
}

QString MenuBarLabel::toolTip() const {
    QString tip = accessibleLabel();
    if (app_.indexing()) tip += QStringLiteral(" · lettura ") + text();
    // Without the model nothing is read: the tooltip says so, and how far its download is.
    if (const QString model = ModelNotice::shortText(app_.modelState()); !model.isEmpty())
        tip += QStringLiteral(" · ") + model;
    return tip;
}

QImage MenuBarLabel::lens(int side, const QColor& color) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Shapes below are in a 16-unit square. At side 64 the factor is 4, so the pen of about 1.47
    // units becomes some 5.9 pixels.
    painter.scale(side / 16.0, side / 16.0);
    QPen pen(color, 1.4666666666666668);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(8.0 / 3, 8.0 / 3, 26.0 / 3, 26.0 / 3));
    QPainterPath strokes;
    strokes.moveTo(31.0 / 3, 31.0 / 3);
    strokes.lineTo(40.0 / 3, 40.0 / 3);
    strokes.moveTo(16.0 / 3, 6);
    strokes.lineTo(26.0 / 3, 6);
    strokes.moveTo(16.0 / 3, 8);
    strokes.lineTo(23.0 / 3, 8);
    painter.drawPath(strokes);
    return image;
}

QIcon MenuBarLabel::icon() const {
    // Tray icons sit on the panel's own colour, which no scheme tells (GNOME's bar is dark in
    // a light desktop): the lens is drawn in the scheme's text colour over a soft halo of the
    // opposite one, and the count sits on an accent badge; both read on any panel.
    const bool dark = Palette::desktopScheme() == ColorScheme::dark;
    const QColor ink = dark ? QColor(0xE8EAED) : QColor(0x202124);
    const QColor halo = dark ? QColor(32, 33, 36, 150) : QColor(255, 255, 255, 190);
    QImage picture(traySide, traySide, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        const QImage glow = lens(traySide, halo);
        // Four copies shifted by 2 pixels leave a rim around the strokes; the ink goes on last, or
        // the halo would cover it.
        for (const QPoint offset : {QPoint(-2, 0), QPoint(2, 0), QPoint(0, -2), QPoint(0, 2)})
            painter.drawImage(offset, glow);
        painter.drawImage(0, 0, lens(traySide, ink));
    }
    const QString count = text();
    if (!count.isEmpty()) {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        // Longer text gets the smaller font: "12/340" has six characters and takes size 20, "12"
        // takes 28.
        QFont font = Typography::qx(count.size() > 3 ? 20 : 28, QFont::Bold);
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        // The badge is the text plus 12 pixels, capped at the picture's 64, and sits in the bottom
        // right corner: a width of 40 starts at x = 24.
        const double width = std::min<double>(traySide, metrics.horizontalAdvance(count) + 12);
        const double height = metrics.height() + 2;
        const QRectF badge(traySide - width, traySide - height, width, height);
        QPainterPath capsule;
        capsule.addRoundedRect(badge, height / 2, height / 2);
        painter.fillPath(capsule, Palette::color(Palette::Role::accent, ColorScheme::light));
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, count);
    }
    return QIcon(QPixmap::fromImage(picture));
}

void MenuBarLabel::redraw() {
    if (!tray_) return;
    tray_->setIcon(icon());
    tray_->setToolTip(toolTip());
}

}  // namespace qxapp
