// Tells the user that files are being read: a title ("Prima lettura dei tuoi file" or "Leggo
// i file nuovi"), the count "40 di 340", a progress bar, and the time left ("Circa 10
// minuti."), plus, on the first reading and unless compact, a sentence saying it happens only
// once. Shown exactly while the app model publishes indexing progress; hidden (taking no
// space) otherwise. A count past the total, a negative count or a time per file that is not
// a finite number never shows a nonsense bar or estimate.
//
//   auto* banner = new qxapp::IndexingBanner(model);             // follows model.indexing()
//   auto* compact = new qxapp::IndexingBanner(model, true);      // without the first-run sentence
//   qxapp::IndexingBanner::eta({40, 340, 2.0});                  // "circa 10 minuti"
//
// Main thread only.
#pragma once

#include "QuillmereApp/Model/IndexingProgress.h"

#include <QWidget>

#include <optional>

namespace qxapp {

class AppModel;
class ProgressLine;
class TabularLabel;
class TextLabel;

class IndexingBanner : public QWidget {
    Q_OBJECT

public:
    explicit IndexingBanner(AppModel& app, bool compact = false, QWidget* parent = nullptr);
    // A banner fed by hand (setProgress), for previews and tests.
    explicit IndexingBanner(bool compact = false, QWidget* parent = nullptr);

    void setProgress(const std::optional<IndexingProgress>& progress, bool firstIndexing);

    static QString title(const IndexingProgress& progress, bool firstIndexing);
    static QString count(const IndexingProgress& progress);
    // The time left in lower case, without a full stop: "meno di un minuto", "circa 7 minuti",
    // "circa 1,5 ore".
    static QString eta(const IndexingProgress& progress);
    static QString detail(const IndexingProgress& progress, bool firstIndexing, bool compact);
    static QString accessibleText(const IndexingProgress& progress, bool firstIndexing);

    const TextLabel* titleLabel() const { return title_; }
    const TabularLabel* countLabel() const { return count_; }
    const TextLabel* detailLabel() const { return detail_; }
    const ProgressLine* bar() const { return bar_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void build();

    bool compact_;
    TextLabel* title_ = nullptr;
    TabularLabel* count_ = nullptr;
    ProgressLine* bar_ = nullptr;
    TextLabel* detail_ = nullptr;
};

}  // namespace qxapp
