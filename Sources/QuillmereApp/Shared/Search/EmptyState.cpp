/*
 * Stacks an icon, a title and a description in a column between two equal stretches, so that spare
 * height is split evenly above and below. The icon is a pixmap rendered in one fixed colour, so
 * paintSymbol() runs at construction and again on each schemeChanged.
 */
#include "QuillmereApp/Shared/Search/EmptyState.h"

#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Symbols.h"
#include "QuillmereApp/Design/Typography.h"

#include <QLabel>
#include <QVBoxLayout>

namespace qxapp {

namespace {
constexpr int symbolSize = 40;
}

EmptyState::EmptyState(const QString& symbol, const QString& title, const QString& description, QWidget* parent)
    : QWidget(parent), symbol_(symbol) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);
    column->addStretch(1);
    icon_ = new QLabel(this);
    icon_->setAlignment(Qt::AlignCenter);
    column->addWidget(icon_, 0, Qt::AlignHCenter);
    title_ = new TextLabel(title, Typography::qx(19, QFont::Bold), Palette::Role::text, this);
    title_->setAlignment(Qt::AlignHCenter);
    column->addWidget(title_);
    description_ = new TextLabel(description, Typography::callout(), Palette::Role::textSecondary, this);
    description_->setAlignment(Qt::AlignHCenter);
    column->addWidget(description_);
    column->addStretch(1);
    // Comes after icon_ is created, since paintSymbol() writes into that label. The connection
    // below handles later scheme changes and would not give the first picture.
    paintSymbol();
    connect(&Palette::instance(), &Palette::schemeChanged, this, &EmptyState::paintSymbol);
}

QString EmptyState::title() const {
    return title_->fullText();
}
QString EmptyState::description() const {
    return description_->fullText();
}

void EmptyState::paintSymbol() {
    icon_->setPixmap(Symbols::pixmap(symbol_, symbolSize, Palette::textTertiary()));
}

}  // namespace qxapp
