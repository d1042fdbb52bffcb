// The quick-search panel's window: frameless, transparent around the card, kept above other
// windows and out of the task bar. It holds the quick-search view and reports each time it
// stops being the active window. Dragging the card's background moves it.
//
//   auto* panel = new qxapp::SearchPanel(view);   // takes the view as its content
//   connect(panel, &SearchPanel::deactivated, controller, &Controller::focusLost);
//
// Main thread only.
#pragma once

#include <QWidget>

namespace qxapp {

class SearchPanel final : public QWidget {
    Q_OBJECT

public:
    static constexpr int width = 980;
    static constexpr int height = 640;
    static constexpr double cornerRadius = 28;  // the card's own

    explicit SearchPanel(QWidget* content);
    QWidget* content() const { return content_; }

    // Whether a compositing manager draws translucent windows on this X display (true off X11).
    static bool hasCompositor();
    // The card inside the content: the content's rectangle less its layout's margins.
    QRect cardRect() const;
    // Cuts the window to the card when nothing composites it (checked on every show, since a
    // compositor may start or stop while Quillmere runs).
    void fitToCompositing();

signals:
    void deactivated();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Dragging the card's background moves the panel.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QWidget* content_;
    QPoint grab_;
};

}  // namespace qxapp
