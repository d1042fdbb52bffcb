// Numbers that change in place drawn with digits of equal width, so "18" and "11" take the
// same room and a count ticking up does not shake the text after it. Qt 6.4 cannot ask a font
// for its tabular figures, so each digit is set centred in a cell as wide as the font's widest
// digit; every other character keeps its own advance.
//
//   const double w = qxapp::TabularText::width(font, QStringLiteral("40 di 340"));
//   qxapp::TabularText::draw(painter, rect, Qt::AlignVCenter | Qt::AlignRight, text);  // painter's font
//   auto* label = new qxapp::TabularLabel(Typography::footnote(), Palette::Role::textSecondary);
//
// Main thread only.
#pragma once

#include "QuillmereApp/Design/Palette.h"

#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

namespace qxapp {

class TabularText final {
public:
    static double digitWidth(const QFont& font);
    static double width(const QFont& font, const QString& text);
    // Draws `text` in the painter's font and pen inside `rect`, placed by `alignment`
    // (horizontal: left, right or centre; vertical: top, bottom or centre).
    static void draw(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, const QString& text);
};

// A one-line label whose digits are of equal width.
class TabularLabel final : public QWidget {
    Q_OBJECT

public:
    TabularLabel(const QFont& font, Palette::Role color, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    const QString& fullText() const { return text_; }  // as TextLabel names it
    void setText(const QString& text);
    void setColorRole(Palette::Role color);
    void setAlignment(Qt::Alignment alignment);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Palette::Role color_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

}  // namespace qxapp
