#include "QuillmereApp/App/ShellPanels.h"

#include "QuillmereApp/Design/Controls/PageHeader.h"
#include "QuillmereApp/Design/Controls/PillButton.h"
#include "QuillmereApp/Model/AppModel.h"

#include <QVBoxLayout>

namespace qxapp {

namespace {

QWidget* headerOnly(const QString& title, const QString& subtitle) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new PageHeader(title, subtitle, page));
    column->addStretch(1);
    return page;
}

}  // namespace

std::unique_ptr<QuickSearchPanel> ShellPanels::quickSearch(AppModel&) { return nullptr; }

std::unique_ptr<ToastPanel> ShellPanels::toasts(AppModel&) { return nullptr; }

QWidget* ShellPanels::onboarding(AppModel&, std::function<void()> finish) {
    QWidget* page = headerOnly(QStringLiteral("Benvenuto in Quillmere"), QString());
    auto* start = new PillButton(QStringLiteral("Inizia"), PillButton::Kind::filled, 40);
    QObject::connect(start, &QAbstractButton::clicked, page, [finish] { finish(); });
    static_cast<QVBoxLayout*>(page->layout())->insertWidget(1, start, 0, Qt::AlignCenter);
    page->setFixedSize(640, 520);
    return page;
}

QWidget* ShellPanels::arrivals(AppModel&, bool compact) {
    QWidget* page = headerOnly(QStringLiteral("Arrivi"), QString());
    if (compact) page->setFixedSize(420, 360);
    return page;
}

QObject* ShellPanels::searchModel(AppModel&, const QString&) { return nullptr; }

bool ShellPanels::isSearching(QObject*) { return false; }

QWidget* ShellPanels::quickSearchView(QObject*, AppModel&) {
    QWidget* card = headerOnly(QStringLiteral("Cerca"), QString());
    card->setFixedSize(760, 520);
    return card;
}

QWidget* ShellPanels::toastView(const Toast& toast) { return headerOnly(toast.title, toast.detail); }

}  // namespace qxapp
