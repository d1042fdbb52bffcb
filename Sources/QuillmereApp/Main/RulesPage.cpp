/*
 * Lays out the page once and then refreshes only its changing parts through follow(): the rule
 * rows, the note shown when there are none, and the caption. Edits run the other way: a row's
 * signals and the "Aggiungi" button end in save(), deleteRule() or addRule(), which hand a record
 * to the app model. The page does not touch its rows after a save; it waits for rulesChanged and
 * rebuilds them from the model. The constructor therefore creates the widgets first and calls
 * follow() last.
 */
#include "QuillmereApp/Main/RulesPage.h"

#include "QuillmereApp/Design/Controls/Divider.h"
#include "QuillmereApp/Design/Controls/PageHeader.h"
#include "QuillmereApp/Design/Controls/PillButton.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Main/RuleRow.h"
#include "QuillmereApp/Main/RuleTemplate.h"
#include "QuillmereApp/Model/AppModel.h"
#include "QuillmereApp/Shared/RetireLater.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace qxapp {

namespace {

// Capitalised titles that stand alone in the picker, unlike RuleRow::categoryName(), whose
// lower-case words fit inside a phrase.
QString categoryTitle(qx::FileCategory category) {
    switch (category) {
        case qx::FileCategory::invoices: return QStringLiteral("Fatture e ricevute");
        case qx::FileCategory::documents: return QStringLiteral("Documenti");
        case qx::FileCategory::photos: return QStringLiteral("Foto");
        case qx::FileCategory::screenshots: return QStringLiteral("Screenshot");
        case qx::FileCategory::other: break;
    }
    return QStringLiteral("Altro");
}

}  // namespace

// The order is a contract: the constructor fills the picker from this list and addRule() turns the
// picker's index back into a category with it. A picker item added, removed or sorted elsewhere
// would make new rules carry the wrong category. The catch-all category is left out, so the editor
// cannot make a rule for it.
const std::vector<qx::FileCategory>& RulesPage::offeredCategories() {
    static const std::vector<qx::FileCategory> categories{qx::FileCategory::invoices, qx::FileCategory::documents,
                                                          qx::FileCategory::photos, qx::FileCategory::screenshots};
    return categories;
}

RulesPage::RulesPage(AppModel& app, QWidget* parent) : QWidget(parent), app_(app) {
    Palette::fillBackground(this, Palette::Role::surface);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PageHeader(QStringLiteral("Regole"),
                                     QStringLiteral("Frasi semplici da completare. Valgono per i file nuovi.")));

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(24, 24, 24, 24);
    body->setSpacing(18);
    body->setAlignment(Qt::AlignTop);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    // Rows get a layout of their own, so those that follow() appends later stay above the note,
    // the divider and the editor.
    list_ = new QVBoxLayout;
    list_->setSpacing(18);
    body->addLayout(list_);
    noRules_ = new TextLabel(QStringLiteral("Nessuna regola: l'app usa le cartelle predefinite (Documenti › Fatture › "
                                            "anno, Foto › anno › luogo, Screenshot › anno)."),
                             Typography::callout(), Palette::Role::textSecondary);
    body->addWidget(noRules_);
    body->addWidget(new Divider(Qt::Horizontal));
    body->addWidget(
        new TextLabel(QStringLiteral("Nuova regola"), Typography::qx(16, QFont::DemiBold), Palette::Role::text));

    auto* editor = new QHBoxLayout;
    editor->setSpacing(8);
    // The words keep to one line at their own width; the folder field gives way when the page
    // is narrow.
    auto words = [](const QString& text) {
        auto* label = new TextLabel(text, Typography::body(), Palette::Role::text);
        label->setMaxLines(1);
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        return label;
    };
    editor->addWidget(words(QStringLiteral("I file di tipo")));
    category_ = new QComboBox;
    category_->setFont(Typography::body());
    category_->setAccessibleName(QStringLiteral("Tipo"));
    for (qx::FileCategory category : offeredCategories()) category_->addItem(categoryTitle(category));
    category_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    editor->addWidget(category_);
    editor->addWidget(words(QStringLiteral("vanno in")));
    template_ = new QLineEdit(QStringLiteral("Documenti/Fatture/{anno}"));
    template_->setPlaceholderText(QStringLiteral("Cartella"));
    template_->setFont(Typography::body());
    template_->setMinimumWidth(120);
    template_->setMaximumWidth(260);
    // The field grows with the page from 120 to 260 pixels; beyond that the trailing stretch takes
    // the spare width and the phrase stays together on the left.
    editor->addWidget(template_, 1);
    add_ = new PillButton(QStringLiteral("Aggiungi"), PillButton::Kind::filled, 32);
    editor->addWidget(add_);
    editor->addStretch(0);
    body->addLayout(editor);
    connect(add_, &PillButton::clicked, this, [this] { addRule(); });

    messageLabel_ = new TextLabel(QString(), Typography::footnote(), Palette::Role::danger);
    // A hidden label takes no room in the layout; setMessage() shows it only while there is a
    // refusal to explain.
    messageLabel_->hide();
    body->addWidget(messageLabel_);
    caption_ = new TextLabel(QString(), Typography::footnote(), Palette::Role::textSecondary);
    body->addWidget(caption_);

    // Three sources make the page stale: the rules themselves, the settings, since the caption
    // names the organised root, and the colour scheme, since rows fix their pill and icon colours
    // when built.
    connect(&app, &AppModel::rulesChanged, this, &RulesPage::follow);
    connect(&app.settings(), &AppSettings::settingChanged, this, &RulesPage::follow);
    connect(&Palette::instance(), &Palette::schemeChanged, this, &RulesPage::follow);
    follow();
}

// Asks isHidden() rather than isVisible(), so the answer is right even while the page itself is
// not on screen.
bool RulesPage::showsNoRulesNote() const {
    return !noRules_->isHidden();
}

void RulesPage::follow() {
    // This can run inside a row's own click, when deleting its rule makes the model emit
    // rulesChanged at once. The old rows are therefore handed to retireLater instead of being
    // deleted here, which would destroy the sender in the middle of its signal.
    retireLater(rows_);
    for (const auto& rule : app_.rules()) {
        // Created without a parent; adding the row to list_, which is nested in the scrolled
        // content's layout, gives it one.
        auto* row = new RuleRow(rule);
        connect(row, &RuleRow::saveRequested, this, &RulesPage::save);
        connect(row, &RuleRow::deleteRequested, this, [this](const qx::RuleRecord& rule) {
            app_.deleteRule(rule);
        });
        list_->addWidget(row);
        rows_.push_back(row);
    }
    noRules_->setVisible(rows_.empty());
    caption_->setFullText(QStringLiteral("Puoi usare {anno}, {mese}, {luogo}, {fonte}. Le cartelle sono dentro ") +
                          app_.settings().organizedRoot() + QStringLiteral("."));
}

// Keeps message_ and the label in step, so message() reports what the label says. Passing nothing
// clears and hides it.
void RulesPage::setMessage(const std::optional<QString>& message) {
    message_ = message;
    messageLabel_->setFullText(message.value_or(QString()));
    messageLabel_->setVisible(message.has_value());
}

// A stored rule is only ever switched from its row: its template is not being written, so it
// is not judged again (an empty or odd one from an older version would otherwise lock the
// rule as it is). The organiser cleans every folder it expands, so no stored template can
// send a file outside the root.
void RulesPage::save(const qx::RuleRecord& rule) {
    if (!rule.id) {
        if (auto problem = RuleTemplate::problem(rule)) {
            setMessage(*problem);
            return;
        }
    }
    // Takes away the sentence of an earlier refusal, which would otherwise seem to be about this
    // change.
    setMessage(std::nullopt);
    app_.save(rule);
}

bool RulesPage::addRule() {
    qx::RuleRecord rule;
    rule.kind = qx::RuleRecord::Kind::destination;
    // An empty selection has index -1, which is raised to 0 and gives invoices; index 2 gives
    // photos. The picker holds exactly the offered categories, so the index stays in range.
    rule.category = offeredCategories()[size_t(std::max(0, category_->currentIndex()))];
    rule.folderTemplate = template_->text().toStdString();
    rule.enabled = true;
    if (auto problem = RuleTemplate::problem(rule)) {
        setMessage(*problem);
        return false;
    }
    setMessage(std::nullopt);
    app_.save(rule);
    // True means the template passed the check and the rule was handed to the model. The field
    // keeps its text, ready for a similar rule.
    return true;
}

}  // namespace qxapp
