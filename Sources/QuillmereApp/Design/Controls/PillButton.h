// The capsule button of the whole application, in four kinds: filled (accent), tonal (soft
// accent), neutral (grey) and danger (soft red). Brand font 15 px semibold on one line; a
// long title first shrinks to 85 % and is then cut. 16 px of padding on each side (8 when
// the button stretches to the full width), at least `height` tall. Pressed: opacity 0.82 and
// scale 0.98; disabled: opacity 0.4.
//
//   auto* apri = new qxapp::PillButton(QStringLiteral("Apri"), qxapp::PillButton::Kind::filled, 32);
//   connect(apri, &QAbstractButton::clicked, this, &Pane::open);
//   auto* wide = new qxapp::PillButton(text, qxapp::PillButton::Kind::tonal, 40, /*expand*/ true);
//   wide->setSymbol(QStringLiteral("magnifyingglass"));
//
// Main thread only.
#pragma once

#include <QAbstractButton>

namespace qxapp {

class PillButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Kind { filled, tonal, neutral, danger };

    static constexpr double defaultHeight = 36;
    static constexpr double fontSize = 15;

    explicit PillButton(const QString& text, Kind kind = Kind::filled, double height = defaultHeight,
                        bool expand = false, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    void setKind(Kind kind);
    double minimumHeight() const { return height_; }
    bool expands() const { return expand_; }
    // A symbol drawn before the title, in the title's colour.
    void setSymbol(const QString& name);

    // Text and background of a kind in the current scheme.
    static QColor foreground(Kind kind);
    static QColor background(Kind kind);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    double padding() const { return expand_ ? 8 : 16; }
    double symbolWidth() const;

    Kind kind_;
    double height_;
    bool expand_;
    QString symbol_;
    bool keyboardFocus_ = false;  // the ring shows only for focus reached from the keyboard
};

}  // namespace qxapp
