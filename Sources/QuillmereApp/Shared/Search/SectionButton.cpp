/*
 * Copies the title, symbol and number of hits at construction, so the button holds no reference to
 * the section and shows the same values for life.
 */
#include "QuillmereApp/Shared/Search/SectionButton.h"

#include "QuillmereApp/Design/Palette.h"

namespace qxapp {

SectionButton::SectionButton(const QuickSearchModel::ResultSection& section, QWidget* parent)
    : QAbstractButton(parent), title_(section.title), symbol_(section.symbol), hitCount_(int(section.hits.size())) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("%1, %2 risultati").arg(title_).arg(hitCount_));
    Palette::repaintOnChange(this);
}

}  // namespace qxapp
