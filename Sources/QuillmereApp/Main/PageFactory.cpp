/*
 * Turns a section's kind into a new page made of a header with the section's Italian title above
 * empty space. make() picks the title and placeholder() builds the widget; the app model plays no
 * part in the result.
 */
#include "QuillmereApp/Main/PageFactory.h"

#include "QuillmereApp/Design/Controls/PageHeader.h"
#include "QuillmereApp/Model/AppModel.h"

#include <QVBoxLayout>

namespace qxapp {

namespace {

// Stands for a page this build does not have yet: its header alone.
QWidget* placeholder(const QString& title) {
    // Created without a parent, so the caller must give it one or delete it.
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new PageHeader(title, QString(), page));
    // Takes up the spare height, which keeps the header at the top.
    column->addStretch(1);
    return page;
}

}  // namespace

QWidget* PageFactory::make(const Section& section, AppModel&) {
    switch (section.kind) {
    case Section::Kind::arrivals: return placeholder(QStringLiteral("Arrivi"));
    case Section::Kind::search: return placeholder(QStringLiteral("Cerca"));
    case Section::Kind::history: return placeholder(QStringLiteral("Cronologia"));
    case Section::Kind::rules: return placeholder(QStringLiteral("Regole"));
    case Section::Kind::folders: return placeholder(QStringLiteral("Dove cerco"));
    case Section::Kind::project: return placeholder(QStringLiteral("Progetto"));
    }
    // Reached only by a kind outside the cases above; the page then has an empty title.
    return placeholder(QString());
}

bool PageFactory::retarget(QWidget*, int64_t) { return false; }

}  // namespace qxapp
