// The line where a search is written, as the quick-search panel and the search page both show
// it: frameless on its capsule, with the placeholder "Cerca nei tuoi file, scrivendo come
// parli", the text and placeholder in the palette's colours (following the colour scheme)
// over a transparent base. The capsule, the lens and the size of the text are the owner's.
//
//   auto* field = new qxapp::QueryField(Typography::title3(), capsule);
//
// Main thread only.
#pragma once

#include <QLineEdit>

namespace qxapp {

class QueryField final : public QLineEdit {
    Q_OBJECT

public:
    explicit QueryField(const QFont& font, QWidget* parent = nullptr);

private:
    void applyColors();
};

}  // namespace qxapp
