/*
 * Rebuilds the row from the model's current filters, clearing it first so that repeated calls do
 * not pile up pills. Nothing here watches the model: clicks go into toggle(), and the row shows
 * the outcome at the next call.
 */
#include "QuillmereApp/Shared/Search/FilterChips.h"

#include "QuillmereApp/Design/Controls/FilterPill.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Shared/ClearLayout.h"
#include "QuillmereApp/QuickSearch/QuickSearchModel.h"
#include "QuillmereApp/Shared/Search/TechnicalToggle.h"

#include <QHBoxLayout>

namespace qxapp {

void FilterChips::fill(QHBoxLayout* row, QuickSearchModel& model, QWidget* parent, Qt::FocusPolicy pillFocus) {
    clearLayout(row);
    if (!model.filters().empty()) {
        row->addWidget(
            new TextLabel(QStringLiteral("Ho capito:"), Typography::footnote(), Palette::Role::textSecondary, parent));
    }
    for (const auto& filter : model.filters()) {
        auto* pill = new FilterPill(QString::fromStdString(filter.label), filter.colorCategory(),
                                    model.removed().count(filter.label) > 0, parent);
        pill->setFocusPolicy(pillFocus);
        // The filter is captured by value because the loop's reference may not outlive the model's
        // list, which a toggle can change. The model is also the connection's context.
        QObject::connect(pill, &QAbstractButton::clicked, &model, [&model, filter] { model.toggle(filter); });
        row->addWidget(pill);
    }
    row->addStretch(1);
    row->addWidget(new TechnicalToggle(model, parent));
}

}  // namespace qxapp
