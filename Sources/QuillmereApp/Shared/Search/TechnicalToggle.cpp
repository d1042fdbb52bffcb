/*
 * Binds the checkbox in both directions: a user's toggle goes to the model, and the model's
 * signals lead to refresh, which sets the tick, label and colour from scratch.
 */
#include "QuillmereApp/Shared/Search/TechnicalToggle.h"

#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/QuickSearch/QuickSearchModel.h"

namespace qxapp {

TechnicalToggle::TechnicalToggle(QuickSearchModel& model, QWidget* parent) : QCheckBox(parent), model_(model) {
    setFont(Typography::footnote());
    setFocusPolicy(Qt::StrongFocus);  // reachable with Tab like every control that can be clicked
    setToolTip(QStringLiteral(
        "Nasconde appunti .md, dati .json e .csv, codice, log e file simili che di solito non si cercano"));
    connect(this, &QCheckBox::toggled, this, [this](bool on) {
        // Passes on only a real difference, so a state the model already has is not set again.
        if (on != model_.hideTechnical()) model_.setHideTechnical(on);
    });
    connect(&model_, &QuickSearchModel::hideTechnicalChanged, this, &TechnicalToggle::refresh);
    connect(&model_, &QuickSearchModel::hitsChanged, this, &TechnicalToggle::refresh);
    connect(&Palette::instance(), &Palette::schemeChanged, this, &TechnicalToggle::refresh);
    refresh();
}

void TechnicalToggle::refresh() {
    // Without the blocker, setChecked would emit toggled and send the model's own value back to
    // it.
    QSignalBlocker block(this);
    setChecked(model_.hideTechnical());
    const int hidden = model_.hiddenTechnicalCount();
    // With hiding on and 12 files hidden the label ends in "(12)"; otherwise it has no number.
    setText(model_.hideTechnical() && hidden > 0 ? QStringLiteral("Nascondi file tecnici (%1)").arg(hidden)
                                                 : QStringLiteral("Nascondi file tecnici"));
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Palette::textSecondary());
    setPalette(p);
}

}  // namespace qxapp
