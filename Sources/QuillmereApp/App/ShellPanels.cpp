/*
 * Puts the quick-search and toast controllers behind the shell's two small interfaces and builds
 * the views it hosts. Each panel is returned in a unique_ptr and holds its controller by value, so
 * both end together. The views are raw pointers built with no parent passed, so the caller must
 * place or delete them. Search models travel as plain QObject pointers and are cast back before
 * use.
 */
#include "QuillmereApp/App/ShellPanels.h"

#include "QuillmereApp/Arrivals/ArrivalsView.h"
#include "QuillmereApp/Arrivals/ToastController.h"
#include "QuillmereApp/Arrivals/ToastView.h"
#include "QuillmereApp/Model/AppModel.h"
#include "QuillmereApp/Onboarding/OnboardingView.h"
#include "QuillmereApp/QuickSearch/QuickSearchController.h"
#include "QuillmereApp/QuickSearch/QuickSearchView.h"
#include "QuillmereApp/QuickSearch/QuickSearchModel.h"

#include <QLineEdit>

namespace qxapp {

namespace {

class QuickSearchAdapter final : public QuickSearchPanel {
public:
    explicit QuickSearchAdapter(AppModel& app) : controller_(app) {}
    void show() override { controller_.show(); }
    void toggle() override { controller_.toggle(); }
    bool isShown() const override { return controller_.isPanelVisible(); }

private:
    QuickSearchController controller_;
};

class ToastAdapter final : public ToastPanel {
public:
    explicit ToastAdapter(AppModel& app) : controller_(app) {}
    void show(const Toast& toast) override { controller_.show(toast); }

private:
    ToastController controller_;
};

}  // namespace

std::unique_ptr<QuickSearchPanel> ShellPanels::quickSearch(AppModel& app) {
    return std::make_unique<QuickSearchAdapter>(app);
}

std::unique_ptr<ToastPanel> ShellPanels::toasts(AppModel& app) {
    return std::make_unique<ToastAdapter>(app);
}

QWidget* ShellPanels::onboarding(AppModel& app, std::function<void()> finish) {
    auto* view = new OnboardingView(app);
    // The view is also the connection's context, so the connection ends with it. `finish` is kept
    // by copy and must hold a callable: calling an empty std::function throws.
    QObject::connect(view, &OnboardingView::done, view, [finish] { finish(); });
    return view;
}

QWidget* ShellPanels::arrivals(AppModel& app, bool compact) {
    return new ArrivalsView(app, compact);
}

QObject* ShellPanels::searchModel(AppModel& app, const QString& query) {
    auto* model = new QuickSearchModel(app, &app);
    model->setQuery(query);
    return model;
}

bool ShellPanels::isSearching(QObject* searchModel) {
    auto* model = qobject_cast<QuickSearchModel*>(searchModel);
    // A null pointer or an object of another class gives false, just like a finished search.
    return model && model->isSearching();
}

QWidget* ShellPanels::quickSearchView(QObject* searchModel, AppModel& app) {
    auto* model = qobject_cast<QuickSearchModel*>(searchModel);
    if (!model) return nullptr;
    // Both callbacks do nothing: this card only shows the model's state.
    return new QuickSearchView(
        *model, app, [] {}, [](const qx::FileRecord&) {});
}

QWidget* ShellPanels::toastView(const Toast& toast) {
    return new ToastView(toast, [] {});
}

}  // namespace qxapp
