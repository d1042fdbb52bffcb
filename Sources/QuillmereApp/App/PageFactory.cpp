/*
 * Chooses a page widget by the section's kind and builds a new one on each call, with no cache.
 * Pages are created without a parent, so the caller has to adopt them.
 */
#include "QuillmereApp/App/PageFactory.h"

#include "QuillmereApp/Arrivals/ArrivalsView.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Main/FoldersPage.h"
#include "QuillmereApp/Main/HistoryPage.h"
#include "QuillmereApp/Main/ProjectPage.h"
#include "QuillmereApp/Main/RulesPage.h"
#include "QuillmereApp/Main/SearchPage.h"
#include "QuillmereApp/Model/AppModel.h"

#include <QScrollArea>

namespace qxapp {

namespace {

// The arrivals queue in a scroll view of its own, on the surface colour.
QWidget* arrivalsPage(AppModel& app) {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(new ArrivalsView(app, false));
    // The colour is copied into the palettes, so it has to be set again whenever the scheme
    // changes.
    auto paint = [scroll] {
        QPalette palette = scroll->palette();
        palette.setColor(QPalette::Window, Palette::surface());
        scroll->setPalette(palette);
        scroll->viewport()->setPalette(palette);
    };
    paint();
    // Without auto-fill the viewport would not paint the Window colour set above.
    scroll->viewport()->setAutoFillBackground(true);
    // With scroll as context, the connection ends when the page is destroyed.
    QObject::connect(&Palette::instance(), &Palette::schemeChanged, scroll, paint);
    return scroll;
}

}  // namespace

QWidget* PageFactory::make(const Section& section, AppModel& app) {
    switch (section.kind) {
        case Section::Kind::arrivals: return arrivalsPage(app);
        case Section::Kind::search: return new SearchPage(app);
        case Section::Kind::history: return new HistoryPage(app);
        case Section::Kind::rules: return new RulesPage(app);
        case Section::Kind::folders: return new FoldersPage(app);
        case Section::Kind::project: return new ProjectPage(app, section.projectID);
    }
    // Reached only by a kind outside the cases above.
    return new SearchPage(app);
}

}  // namespace qxapp
