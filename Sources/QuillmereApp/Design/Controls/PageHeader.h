// The title bar at the top of a main-window page: the title (23 px bold) over the subtitle
// (footnote, secondary colour), a flexible space, then optional trailing controls; padded
// 24 px left and right and 16 px above and below, with a divider line along the bottom.
//
//   auto* header = new qxapp::PageHeader(QStringLiteral("Cronologia"), QStringLiteral("Ogni spostamento"));
//   header->setTrailing(undoDayButton);   // ownership passes to the header
//
// Main thread only.
#pragma once

#include <QWidget>

class QHBoxLayout;

namespace qxapp {

class TextLabel;

class PageHeader : public QWidget {
    Q_OBJECT

public:
    PageHeader(const QString& title, const QString& subtitle, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);
    // Replaces the trailing content (none by default); null removes it.
    void setTrailing(QWidget* trailing);
    QWidget* trailing() const { return trailing_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TextLabel* title_;
    TextLabel* subtitle_;
    QHBoxLayout* row_;
    QWidget* trailing_ = nullptr;
};

}  // namespace qxapp
