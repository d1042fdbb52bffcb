/*
 * Stacks the category bar over the list and wires both to one model, so that a toggled header goes
 * to the model and returns to the list as a rebuild.
 */
#include "QuillmereApp/QuickSearch/ResultsColumn.h"

#include "QuillmereApp/Model/AppSettings.h"
#include "QuillmereApp/QuickSearch/CategoryBar.h"
#include "QuillmereApp/QuickSearch/QuickSearchModel.h"

#include <QVBoxLayout>

namespace qxapp {

ResultsColumn::ResultsColumn(QuickSearchModel& model, AppSettings& settings, ResultList::Numbers numbers,
                             QWidget* parent)
    : QWidget(parent),
      bar_(new CategoryBar(model, this)),
      list_(new ResultList(model, settings.organizedRoot(), numbers, this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(bar_);
    // The stretch factor gives the list the height the bar leaves.
    column->addWidget(list_, 1);

    connect(bar_, &CategoryBar::jump, list_, &ResultList::jumpToSection);
    // The model is captured by reference and must outlive this column.
    connect(list_, &ResultList::sectionToggled, this, [&model](const QString& title) { model.toggleSection(title); });
    connect(&settings, &AppSettings::settingChanged, this,
            [this, &settings] { list_->setRoot(settings.organizedRoot()); });
}

}  // namespace qxapp
