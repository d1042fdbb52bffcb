/*
 * Builds one rule's phrase from a record copied at construction and turns clicks into signals. A
 * click on the switch sends out a changed copy, so rule_ keeps the stored state and showStored()
 * can return to it. Nothing here redraws the row for a newer record: RulesPage builds fresh rows
 * when the model's rules change.
 */
#include "QuillmereApp/Main/RuleRow.h"

#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Symbols.h"
#include "QuillmereApp/Design/Typography.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QToolButton>

namespace qxapp {

// A missing category reads the same as the catch-all one, "altri file". There is no default label,
// so a compiler's switch warning can point at a category added later.
QString RuleRow::categoryName(const std::optional<qx::FileCategory>& category) {
    switch (category.value_or(qx::FileCategory::other)) {
        case qx::FileCategory::documents: return QStringLiteral("documenti");
        case qx::FileCategory::photos: return QStringLiteral("foto");
        case qx::FileCategory::screenshots: return QStringLiteral("screenshot");
        case qx::FileCategory::invoices: return QStringLiteral("fatture e ricevute");
        case qx::FileCategory::other: break;
    }
    return QStringLiteral("altri file");
}

RuleRow::RuleRow(const qx::RuleRecord& rule, QWidget* parent) : QWidget(parent), rule_(rule) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    switch_ = new QCheckBox;
    switch_->setAccessibleName(QStringLiteral("Regola attiva"));
    // Set before toggled is connected below, so building the row of an enabled rule does not ask
    // for a save.
    switch_->setChecked(rule.enabled);
    row->addWidget(switch_);
    row->addWidget(new TextLabel(QStringLiteral("Le"), Typography::body(), Palette::Role::textSecondary));

    const Palette::Family family = Palette::family(rule.category.value_or(qx::FileCategory::other));
    auto* pill = new QLabel(categoryName(rule.category));
    pill->setFont(Typography::body());
    // The colours go into the style sheet as text, so a pill keeps the scheme it was built under;
    // RulesPage rebuilds its rows on a scheme change.
    pill->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 13px; padding: 4px 10px; }")
                            .arg(family.container.name(), family.onContainer.name()));
    row->addWidget(pill);
    row->addWidget(new TextLabel(QStringLiteral("vanno in"), Typography::body(), Palette::Role::textSecondary));
    auto* folder = new TextLabel(QString::fromStdString(rule.folderTemplate.value_or("")), Typography::bodyMedium(),
                                 Palette::Role::text);
    folder->setMaxLines(1);
    folder->setElideMode(Qt::ElideMiddle);
    // Ignoring the width hint lets a long template shrink and lose its middle instead of widening
    // the page.
    folder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(folder, 1);

    delete_ = new QToolButton;
    delete_->setAutoRaise(true);
    delete_->setIcon(Symbols::icon(QStringLiteral("trash"), Palette::textSecondary()));
    delete_->setIconSize(QSize(16, 16));
    delete_->setAccessibleName(QStringLiteral("Elimina la regola"));
    delete_->setToolTip(QStringLiteral("Elimina la regola"));
    delete_->setCursor(Qt::PointingHandCursor);
    row->addWidget(delete_);

    if (!rule.enabled) {
        auto* dim = new QGraphicsOpacityEffect(this);
        dim->setOpacity(0.5);
        setGraphicsEffect(dim);
    }

    connect(switch_, &QCheckBox::toggled, this, [this](bool on) {
        qx::RuleRecord changed = rule_;
        changed.enabled = on;
        emit saveRequested(changed);
    });
    connect(delete_, &QToolButton::clicked, this, [this] {
        // The copy keeps the signal's argument valid even if a slot has this row destroyed.
        const qx::RuleRecord rule = rule_;
        emit deleteRequested(rule);
    });
}

void RuleRow::showStored() {
    // Without the blocker, setChecked would emit toggled and ask for a save of the very value
    // being restored.
    const QSignalBlocker quiet(switch_);
    switch_->setChecked(rule_.enabled);
}

}  // namespace qxapp
