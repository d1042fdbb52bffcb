/*
 * Shows the app model's last error as a floating capsule and lets the user dismiss it. The model
 * holds the state: the close button only clears the error there, and the resulting
 * lastErrorChanged brings follow() round to update the text, visibility and position.
 */
#include "QuillmereApp/Main/ErrorBanner.h"

#include "QuillmereApp/Design/Controls/PillButton.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Symbols.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Model/AppModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace qxapp {

namespace {
constexpr int padding = 10;
constexpr int symbolSize = 16;
}  // namespace

ErrorBanner::ErrorBanner(AppModel& app, QWidget* parent) : QWidget(parent), app_(app) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(padding + 6, padding, padding, padding);
    row->setSpacing(8);
    auto* symbol = new QLabel(this);
    symbol->setFixedSize(symbolSize, symbolSize);
    auto paintSymbol = [symbol] {
        symbol->setPixmap(
            Symbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"), symbolSize, Palette::danger()));
    };
    paintSymbol();
    // The pixmap has its colour baked in, so a scheme change needs a new one. The label is the
    // connection's context, which ends the connection with it.
    connect(&Palette::instance(), &Palette::schemeChanged, symbol, paintSymbol);
    text_ = new TextLabel(QString(), Typography::footnote(), Palette::Role::text, this);
    text_->setMaxLines(2);
    close_ = new PillButton(QStringLiteral("Chiudi"), PillButton::Kind::neutral, 28);
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    row->addWidget(text_, 1, Qt::AlignVCenter);
    row->addWidget(close_, 0, Qt::AlignVCenter);
    connect(close_, &QAbstractButton::clicked, this, [this] {
        app_.setLastError(std::nullopt);
    });
    connect(&app, &AppModel::lastErrorChanged, this, &ErrorBanner::follow);
    Palette::repaintOnChange(this);
    // The signal reports later changes only; this call picks up an error that was set before the
    // banner existed.
    follow();
}

QString ErrorBanner::text() const {
    return text_->fullText();
}

void ErrorBanner::follow() {
    const auto& error = app_.lastError();
    text_->setFullText(error.value_or(QString()));
    setVisible(error.has_value());
    // Placed after the text is set, because the preferred size depends on it.
    if (parentWidget()) setGeometry(preferredGeometry(parentWidget()->rect()));
}

QRect ErrorBanner::preferredGeometry(const QRect& area) const {
    const int maximumWidth = std::max(0, area.width() - 2 * margin);
    // The width is at least 560 where it fits and grows with the size hint up to the margins. In
    // an area 1000 wide the maximum is 968: a hint of 300 gives 560, one of 700 gives 700, one of
    // 1200 gives 968.
    const int width = std::min(maximumWidth, std::max(sizeHint().width(), std::min(maximumWidth, 560)));
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    // QRect::bottom() is y + height - 1, hence the + 1. In an area 600 high from y 0, a banner of
    // 48 starts at 536 and leaves 16 below.
    return QRect(area.x() + (area.width() - width) / 2, area.bottom() + 1 - margin - height, width, height);
}

void ErrorBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    // A box 36 high gets radius 18 and fully round ends; from 44 upwards the radius stays at 22.
    const double radius = std::min(box.height() / 2, 22.0);
    capsule.addRoundedRect(box, radius, radius);
    painter.fillPath(capsule, Palette::family(qx::FileCategory::invoices).container);
}

}  // namespace qxapp
