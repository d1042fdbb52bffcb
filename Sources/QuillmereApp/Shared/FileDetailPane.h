// One file in detail beside a list of results: a large thumbnail (a double click opens the
// file), a grid of facts ("Dove", "Da", "Tipo" or "Data", "Nome proposto", "Nome prima") and
// the buttons "Apri" and "Mostra nella cartella". Given no file, only the background shows.
// Both actions go through the app model, then emit opened() (the quick search closes on it).
//
//   auto* pane = new qxapp::FileDetailPane(model);
//   pane->setFile(selectedHit.record);      // std::nullopt empties it
//   connect(pane, &qxapp::FileDetailPane::opened, panel, &Panel::close);
//
// Main thread only.
#pragma once

#include "QXIndex/FileRecord.h"

#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

class QGridLayout;
class QVBoxLayout;

namespace qxapp {

class AppModel;
class FileThumbnail;
class PillButton;

class FileDetailPane : public QWidget {
    Q_OBJECT

public:
    static constexpr int labelWidth = 88;

    explicit FileDetailPane(AppModel& app, QWidget* parent = nullptr);

    void setFile(const std::optional<qx::FileRecord>& file);
    const std::optional<qx::FileRecord>& file() const { return file_; }

    // The fact rows shown for a record, label and value, in order (the last may be
    // "Nome prima", drawn struck through).
    static std::vector<std::pair<QString, QString>> facts(const qx::FileRecord& record,
                                                          const std::optional<QString>& root);

    void open();
    void reveal();

signals:
    void opened();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    AppModel& app_;
    std::optional<qx::FileRecord> file_;
    QVBoxLayout* column_;
    QWidget* content_;
    FileThumbnail* thumbnail_;
    QGridLayout* grid_;
    PillButton* openButton_;
    PillButton* revealButton_;
};

}  // namespace qxapp
