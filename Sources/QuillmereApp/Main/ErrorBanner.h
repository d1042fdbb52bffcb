// The main window's error banner: the app model's last error, verbatim on at most two lines,
// with "Chiudi", on a soft red capsule. Shown exactly while AppModel::lastError() holds a
// text; "Chiudi" clears that text. It floats 16 px above the bottom of the page column; the
// main window places it (preferredGeometry()).
//
// Main thread only.
#pragma once

#include <QWidget>

namespace qxapp {

class AppModel;
class PillButton;
class TextLabel;

class ErrorBanner : public QWidget {
    Q_OBJECT

public:
    static constexpr int margin = 16;

    explicit ErrorBanner(AppModel& app, QWidget* parent = nullptr);

    // Where the banner goes inside a page column of `area`: centred, `margin` from the bottom
    // and at least `margin` from the sides.
    QRect preferredGeometry(const QRect& area) const;
    QString text() const;
    PillButton* closeButton() const { return close_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    AppModel& app_;
    TextLabel* text_;
    PillButton* close_;
};

}  // namespace qxapp
