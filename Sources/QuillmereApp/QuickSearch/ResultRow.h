// One search hit as a row: the file's preview tile (48 px), its name cut in the middle when too
// long, a snippet of its text with the search words in bold, a line of where and when, and an
// optional "Ctrl+n" hint. Selected rows lie on the accent container. Used by the quick-search
// panel, the search page and the project page; what a click does is the list's business.
//
//   auto* row = new qxapp::ResultRow(hit, /*selected*/ false, root, terms, 3);
//   row->setSelected(true);
//
// Main thread only.
#pragma once

#include "QXIndex/SearchEngine.h"
#include "QuillmereApp/Shared/Snippet.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace qxapp {

class ResultRow final : public QWidget {
    Q_OBJECT

public:
    static constexpr int tileSize = 48;
    static constexpr int snippetRadius = 48;

    ResultRow(qx::SearchHit hit, bool selected, QString root, std::vector<std::string> terms = {},
              std::optional<int> shortcutNumber = std::nullopt, QWidget* parent = nullptr);

    const qx::SearchHit& hit() const { return hit_; }
    int64_t hitID() const { return hit_.id(); }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    std::optional<int> shortcutNumber() const { return shortcutNumber_; }
    // The texts drawn, for the accessibility label and for tests.
    QString nameText() const;
    QString snippetText() const;
    QString metaText() const;
    QString shortcutText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void clicked(int64_t id);
    void doubleClicked(int64_t id);
    void contextMenuRequested(int64_t id, const QPoint& globalPosition);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void updateAccessibility();

    qx::SearchHit hit_;
    bool selected_;
    QString root_;
    std::optional<Snippet> snippet_;  // made once: the file's text can be long
    std::optional<int> shortcutNumber_;
};

}  // namespace qxapp
