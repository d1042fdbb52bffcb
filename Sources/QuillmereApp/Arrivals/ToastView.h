// The content of the toast panel: the application's mark, the toast's title over its detail
// (one line), and "Annulla" when the toast names a batch to undo; on a 330 px card with a
// soft shadow, inside 20 px of transparent margin (370 px in all).
//
//   auto* view = new qxapp::ToastView(toast, [this] { undo(); });
//
// Main thread only.
#pragma once

#include "QuillmereApp/Model/Toast.h"

#include <QWidget>

#include <functional>

namespace qxapp {

class PillButton;

class ToastView : public QWidget {
    Q_OBJECT

public:
    static constexpr int cardWidth = 330;
    static constexpr int margin = 20;
    static constexpr int width = cardWidth + 2 * margin;

    ToastView(const Toast& toast, std::function<void()> undo, QWidget* parent = nullptr);

    const Toast& toast() const { return toast_; }
    PillButton* undoButton() const { return undo_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Toast toast_;
    PillButton* undo_ = nullptr;
};

}  // namespace qxapp
