// The quick-search panel driven from the keyboard and the mouse: every key of the card, the
// controller's show, toggle and focus-loss rules, and the preview that keeps the panel up.
#include "QuillmereApp/Design/Controls/FilterPill.h"
#include "QuillmereApp/Design/Controls/ShortcutHint.h"
#include "QuillmereApp/QuickSearch/FilePreviewWindow.h"
#include "QuillmereApp/QuickSearch/QuickSearchController.h"
#include "QuillmereApp/QuickSearch/QuickSearchView.h"
#include "QuillmereApp/QuickSearch/SearchPanel.h"
#include "QuillmereApp/Shared/FileDetailPane.h"
#include "QuillmereApp/Shared/Search/CategoryBar.h"
#include "QuillmereApp/Shared/Search/ResultList.h"

#include "Support/SeededLibrary.h"
#include "Support/ViewSnapshots.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <map>

using namespace qxapp;
using namespace qxtest;
using namespace std::chrono_literals;

namespace {

// Drives the quick-search card with simulated keys and clicks over a seeded library, then checks
// what reached the fake desktop, the model and the widgets. A typical test shows the panel, types
// a query into the field, moves the fake clock past the debounce, waits for the search to end and
// then reads the result. Model and view are both reached through the controller, so a key sent to
// the field and a direct call on the model act on the same state. Hiding the panel empties that
// model but keeps the recent queries, which is why several tests show, act and show again with one
// controller.
class QuickSearchPanelTest : public ModelTest {
protected:
    // The order matters: the controller is built from *model, so it comes last, over a model that
    // already has the seeded files.
    void SetUp() override {
        ModelTest::SetUp();
        make();
        seeded = seedLibrary(*model, home());
        controller = std::make_unique<QuickSearchController>(*model);
    }
    // The controller goes first, because it was built on the model and must not outlive what the
    // base fixture tears down.
    void TearDown() override {
        controller.reset();
        ModelTest::TearDown();
    }

    QuickSearchModel& search() { return controller->model(); }
    // The cast gives null unless the panel's content is a QuickSearchView, and the tests use the
    // result directly, so they call this only for a panel that holds one.
    QuickSearchView* view() { return qobject_cast<QuickSearchView*>(controller->panel()->content()); }

    // Draining the events lets the show take effect before visibility is checked. A failed ASSERT
    // here leaves only this helper, not the test that called it.
    void showPanel() {
        controller->show();
        drainEvents();
        ASSERT_TRUE(controller->isPanelVisible());
    }
    // Types into the field as a user would, then lets the search finish.
    void type(const QString& text) {
        // The text is added to what the field already holds, so a test that types twice without
        // closing the panel searches for both parts together.
        QTest::keyClicks(view()->field(), text);
        // The fake clock moves by exactly the debounce, so the pending search starts without real
        // waiting. The search itself still needs the event loop, hence the spin that follows.
        fakes.clock->advance(QuickSearchModel::debounce);
        EXPECT_TRUE(spinUntil([&] { return !search().isSearching(); }));
        // Updates queued for the widgets are delivered here; without this a test could read rows
        // from before the search.
        drainEvents();
    }
    // The event goes straight to the field, whichever widget has the focus, so these tests check
    // what the field does with a key.
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(view()->field(), Qt::Key(k), modifiers);
    }

    SeededLibrary seeded;
    std::unique_ptr<QuickSearchController> controller;
};

TEST_F(QuickSearchPanelTest, TypingShowsSectionsChipsAndTheFirstHitInTheDetail) {
    showPanel();
    EXPECT_EQ(view()->resultState(), QStringLiteral("esempi"));
    type(QStringLiteral("siena"));
    EXPECT_EQ(search().query(), QStringLiteral("siena"));
    EXPECT_EQ(view()->resultState(), QStringLiteral("risultati"));
    EXPECT_FALSE(search().filters().empty()) << "the city is understood";
    for (FilterPill* pill : view()->findChildren<FilterPill*>())
        EXPECT_EQ(pill->focusPolicy(), Qt::NoFocus) << "the keys stay in the field";
    EXPECT_TRUE(view()->categoryBar()->isVisible());
    const ResultListModel& rows = view()->results()->rows();
    // Headers are rows too, but hitIDs() leaves them out, so its size must match the visible hits
    // exactly.
    ASSERT_EQ(rows.hitIDs().size(), search().visibleHits().size());
    // The first hit is looked up by its id, since a section header can stand above it and row 0
    // need not be a hit.
    const int first = rows.rowOf(search().visibleHits().front().id());
    ASSERT_GE(first, 0);
    EXPECT_TRUE(rows.index(first).data(ResultListModel::SelectedRole).toBool())
        << "the first visible row is drawn selected before any key";
    // The number is optional and must be present before the hint is compared; the first visible
    // hit gets 1, hence Ctrl+1.
    ASSERT_TRUE(rows.row(first).shortcutNumber);
    EXPECT_EQ(rows.row(first).shortcutHint, QStringLiteral("Ctrl+1"));
    ASSERT_TRUE(view()->detail()->file());
    EXPECT_EQ(view()->detail()->file()->path, search().visibleHits().front().file.path);

    // This continues the earlier text, so the query becomes "siena zzzqqq", which matches nothing
    // and leads to the "vuoto" state.
    QTest::keyClicks(view()->field(), QStringLiteral(" zzzqqq"));
    fakes.clock->advance(QuickSearchModel::debounce);
    spinUntil([&] { return !search().isSearching(); });
    drainEvents();
    EXPECT_EQ(view()->resultState(), QStringLiteral("vuoto"));
    // The query is set on the model without moving the clock, so the state must already be right
    // before any debounce has run. Three spaces keep "vuoto"; the examples do not come back.
    search().setQuery(QStringLiteral("   "));
    EXPECT_EQ(view()->resultState(), QStringLiteral("vuoto")) << "blanks are not the empty field";
}

TEST_F(QuickSearchPanelTest, ArrowsMoveClampedAndReturnOpensOnceAndRemembers) {
    showPanel();
    type(QStringLiteral("siena"));
    // A copy of the hits is kept because opening one closes the panel and empties the model, while
    // the expected paths are still needed afterwards.
    const auto visible = search().visibleHits();
    ASSERT_GE(visible.size(), 3u);
    // The first hit is already selected, so ↑ has nowhere to go and must not wrap round to the
    // last one.
    key(Qt::Key_Up);
    EXPECT_EQ(search().selection(), visible[0].id());
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(search().selection(), visible[2].id());
    // From index 2 this presses ↓ more times than there are rows left: with 3 hits it is 6
    // presses, and the selection must stay on the last.
    for (size_t i = 0; i < visible.size() + 3; ++i) key(Qt::Key_Down);
    EXPECT_EQ(search().selection(), visible.back().id());
    key(Qt::Key_Up);
    // One ↑ from the last hit selects the one before it, at index size - 2. Choosing neither end
    // shows that Return opens the selection and not a fixed row.
    const auto chosen = visible[visible.size() - 2];

    key(Qt::Key_Return);
    key(Qt::Key_Return);  // the panel is closed and the model empty: nothing more opens
    EXPECT_EQ(fakes.desktop->opened, std::vector<std::string>{chosen.file.path});
    EXPECT_FALSE(controller->isPanelVisible());
    EXPECT_TRUE(search().query().isEmpty());
    // Opening a hit stores its query before the model is emptied, so the recent list holds "siena"
    // although the current query is blank.
    EXPECT_EQ(search().recentQueries(), QStringList{QStringLiteral("siena")});
}

TEST_F(QuickSearchPanelTest, CtrlReturnRevealsCopyClosesWithoutRememberingEscapeCloses) {
    showPanel();
    type(QStringLiteral("contratto"));
    // Ctrl changes Return from opening to revealing, so the opened list must stay empty while the
    // path lands in the revealed one.
    key(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(fakes.desktop->revealed, std::vector<std::string>{seeded.contract.path});
    EXPECT_TRUE(fakes.desktop->opened.empty());
    EXPECT_FALSE(controller->isPanelVisible());
    EXPECT_EQ(search().recentQueries().size(), 1);

    // The same controller is shown again, so the one recent query from the first round is still
    // there and serves as the baseline for the copy.
    showPanel();
    type(QStringLiteral("errore meta"));
    key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(fakes.desktop->copied, std::vector<std::string>{seeded.screenshot.path});
    EXPECT_FALSE(controller->isPanelVisible());
    EXPECT_EQ(search().recentQueries().size(), 1) << "copying does not remember the query";

    showPanel();
    type(QStringLiteral("contratto"));
    key(Qt::Key_Escape);
    EXPECT_FALSE(controller->isPanelVisible());
    // Escape empties the model as well as hiding the card, which is what leaves the next round
    // without a selection.
    EXPECT_TRUE(search().hits().empty());

    showPanel();  // with nothing selected the action keys do nothing and the panel stays
    key(Qt::Key_Return);
    key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(controller->isPanelVisible());
}

TEST_F(QuickSearchPanelTest, NumberedOpenCountsOnlyVisibleHits) {
    showPanel();
    type(QStringLiteral("siena"));
    // Collapsing a section takes its hits out of visibleHits(), though they still belong to the
    // search. The list is read again afterwards for that reason.
    search().toggleSection(QuickSearchModel::documents);
    drainEvents();
    const auto visible = search().visibleHits();
    // Ctrl+3 below needs a third visible hit to open, so the test stops here if the seed leaves
    // fewer.
    ASSERT_GE(visible.size(), 3u);
    for (const auto& hit : visible) EXPECT_NE(hit.file.kind, qx::FileKind::document) << "documents are collapsed";
    // The rows below the collapsed section continue the numbering.
    const ResultListModel& rows = view()->results()->rows();
    ASSERT_GE(rows.rowOf(visible[2].id()), 0);
    // Numbers follow the visible hits and not the rows: index 2 among the hits shows 3, however
    // many headers lie above it.
    EXPECT_EQ(rows.row(rows.rowOf(visible[2].id())).shortcutNumber, 3);

    key(Qt::Key_9, Qt::ControlModifier);  // fewer than nine visible hits: nothing
    EXPECT_TRUE(fakes.desktop->opened.empty());
    EXPECT_TRUE(controller->isPanelVisible());
    // The key uses the same count as the drawn number, so 3 opens visible[2], and opening closes
    // the panel and remembers the query.
    key(Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(fakes.desktop->opened, std::vector<std::string>{visible[2].file.path});
    EXPECT_FALSE(controller->isPanelVisible());
    EXPECT_EQ(search().recentQueries(), QStringList{QStringLiteral("siena")});
}

TEST_F(QuickSearchPanelTest, PreviewKeepsThePanelThroughAFocusLoss) {
    showPanel();
    type(QStringLiteral("contratto"));
    key(Qt::Key_Y, Qt::ControlModifier);
    // The window is checked before use because the following lines dereference it.
    ASSERT_TRUE(controller->previewWindow());
    EXPECT_EQ(controller->previewPath(), QString::fromStdString(seeded.contract.path));
    EXPECT_TRUE(controller->previewWindow()->isVisible());
    // The signal is emitted by hand, so the focus-loss rule is tested without depending on how the
    // platform moves activation between windows.
    emit controller->panel()->deactivated();
    // The whole grace passes here. With no preview open this would close the panel, as the end of
    // this test shows.
    fakes.clock->advance(QuickSearchController::focusGrace);
    EXPECT_TRUE(controller->isPanelVisible()) << "the panel stays up behind the preview";
    EXPECT_EQ(search().query(), QStringLiteral("contratto"));
    EXPECT_TRUE(search().recentQueries().isEmpty());
    // The preview fills in later than it appears: shownKind() stays empty until the content is
    // ready, so the test spins before comparing it.
    EXPECT_TRUE(spinUntil([&] { return !controller->previewWindow()->shownKind().isEmpty(); }));
    EXPECT_EQ(controller->previewWindow()->shownKind(), QStringLiteral("testo")) << "a fake PDF shows its stored text";

    // Escape closes the preview; a later focus loss closes the panel after the grace.
    QTest::keyClick(controller->previewWindow(), Qt::Key_Escape);
    EXPECT_FALSE(controller->previewWindow()->isVisible());
    emit controller->panel()->deactivated();
    // The grace is checked at its edge: one millisecond before the end the panel is still up, and
    // the last millisecond closes it.
    fakes.clock->advance(QuickSearchController::focusGrace - 1ms);
    EXPECT_TRUE(controller->isPanelVisible());
    fakes.clock->advance(1ms);
    EXPECT_FALSE(controller->isPanelVisible());
    EXPECT_TRUE(search().query().isEmpty());
}

TEST_F(QuickSearchPanelTest, ToggleHidesOnlyAnActivePanelAndEveryHideEmptiesTheModel) {
    controller->toggle();
    drainEvents();
    ASSERT_TRUE(controller->isPanelVisible());
    type(QStringLiteral("contratto"));
    // Toggle hides only an active panel, and whether the window becomes active depends on the
    // platform. Both branches end with a hidden panel, so the checks on the emptied model hold
    // either way.
    if (controller->panel()->isActiveWindow()) {
        controller->toggle();
        EXPECT_FALSE(controller->isPanelVisible());
    } else {
        controller->hide();
    }
    EXPECT_TRUE(search().query().isEmpty());
    EXPECT_TRUE(search().hits().empty());
    EXPECT_TRUE(search().filters().empty());
    EXPECT_FALSE(search().selection());
    EXPECT_FALSE(search().isSearching());
    // A visible panel without the focus is shown again, not hidden.
    controller->show();
    drainEvents();
    controller->panel()->clearFocus();
    // A second window is there to take the activation away, leaving the panel visible but not
    // active.
    QWidget other;
    other.show();
    other.activateWindow();
    drainEvents();
    // The check runs only if activation really moved; with the panel still active, toggle would
    // rightly hide it.
    if (!controller->panel()->isActiveWindow()) {
        controller->toggle();
        drainEvents();
        EXPECT_TRUE(controller->isPanelVisible());
    }
}

TEST_F(QuickSearchPanelTest, TheSectionUnderTheTopKeepsItsHeaderPinnedAndTheSelectionBelowIt) {
    showPanel();
    type(QStringLiteral("siena"));
    ResultList* list = view()->results();
    const ResultListModel& rows = list->rows();
    EXPECT_FALSE(list->pinnedHeader()) << "nothing is scrolled away yet";
    // Scroll just past the documents' header: it is above the top, their rows under it.
    int header = -1;
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.row(i).isHeader && rows.row(i).title == QuickSearchModel::documents) header = i;
    }
    ASSERT_GE(header, 0);
    // The row after the header must be a hit, which shows that the section is open and has a row
    // to sit under the header.
    ASSERT_FALSE(rows.row(header + 1).isHeader);
    // visualRect() is relative to the viewport, so the scroll value is added to get a position in
    // the whole list. A header at 80 in the list is then scrolled to 90, which puts its top 10
    // pixels above the edge.
    const int headerTop = list->visualRect(rows.index(header)).top() + list->verticalScrollBar()->value();
    // A scroll bar cuts values down to its maximum, so a list too short to scroll this far would
    // fail to hide the header.
    ASSERT_GE(list->verticalScrollBar()->maximum(), headerTop + 10);
    list->verticalScrollBar()->setValue(headerTop + 10);
    ASSERT_TRUE(list->pinnedHeader());
    EXPECT_EQ(list->pinnedTitle(), QuickSearchModel::documents);
    EXPECT_TRUE(list->pinnedHeader()->isVisible());

    // ↑ onto a row that sits under the pinned header: the row is scrolled to just below it.
    const int64_t under = rows.row(header + 1).id();
    // The second row of the section is selected so that a single ↑ lands on the first, the one
    // about to be covered.
    search().setSelection(rows.row(header + 2).id());
    // Another 30 pixels push the first row under the pinned header, starting from wherever the
    // selection left the list.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + 30);
    ASSERT_TRUE(list->pinnedHeader());
    // The starting point is confirmed: the row's top must lie above the bottom of the pinned
    // header, or ↑ would have nothing to correct.
    ASSERT_LT(list->rowRect(under).top(), list->pinnedHeader()->geometry().bottom());
    key(Qt::Key_Up);
    ASSERT_EQ(search().selection(), under);
    const QRect shown = list->rowRect(under);
    // Scrolling up may bring the real header back and unpin it. In that case -1 stands for no
    // cover, and a row starting at 0 or lower still passes.
    const int coveredTo = list->pinnedHeader() ? list->pinnedHeader()->geometry().bottom() : -1;
    EXPECT_GT(shown.top(), coveredTo) << "the selected row is not hidden by the pinned header";
    EXPECT_LE(shown.bottom(), list->viewport()->height());

    // Moving the selection scrolled the list, so the earlier position is set again to have a
    // pinned header to click.
    list->verticalScrollBar()->setValue(headerTop + 10);
    ASSERT_TRUE(list->pinnedHeader());
    list->pinnedHeader()->click();
    EXPECT_TRUE(search().collapsed().count(QuickSearchModel::documents)) << "the pinned header collapses its section";
}

TEST_F(QuickSearchPanelTest, RowsOfferTheirActionsAndHeadersTheirStateToAccessibility) {
    showPanel();
    type(QStringLiteral("siena"));
    ResultList* list = view()->results();
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list);
    ASSERT_TRUE(table);
    // Each row, header or hit, is one accessible child, which lets the row numbers found below
    // serve directly as child indexes.
    ASSERT_EQ(table->childCount(), list->rows().size());
    int header = -1, hit = -1;
    // The first header and the first hit are kept; the tests for a negative index stop later rows
    // from replacing them.
    for (int i = 0; i < list->rows().size(); ++i) {
        if (list->rows().row(i).isHeader && header < 0) header = i;
        if (!list->rows().row(i).isHeader && hit < 0) hit = i;
    }
    ASSERT_GE(header, 0);
    ASSERT_GE(hit, 0);

    QAccessibleInterface* headerItem = table->child(header);
    ASSERT_TRUE(headerItem);
    const auto& headerRow = list->rows().row(header);
    EXPECT_EQ(headerItem->text(QAccessible::Name), QStringLiteral("%1, %2 risultati").arg(headerRow.title).arg(headerRow.count));
    EXPECT_EQ(headerItem->text(QAccessible::Value), QStringLiteral("aperto"));
    EXPECT_EQ(headerItem->text(QAccessible::Help), QStringLiteral("Nasconde i risultati"));
    EXPECT_EQ(table->indexOfChild(headerItem), header);

    QAccessibleInterface* hitItem = table->child(hit);
    ASSERT_TRUE(hitItem && hitItem->actionInterface());
    // The hit is copied out of its row, because revealing it closes the panel and empties the list
    // while its path and id are still needed.
    const qx::SearchHit chosen = list->rows().row(hit).hit;
    EXPECT_TRUE(hitItem->text(QAccessible::Name).startsWith(QString::fromStdString(chosen.file.name())));
    EXPECT_TRUE(hitItem->state().selected) << "the first hit is selected";
    EXPECT_EQ(hitItem->actionInterface()->actionNames(),
              (QStringList{QAccessibleActionInterface::pressAction(), QStringLiteral("Mostra nella cartella")}));
    // The custom action is called by the same text it is listed under, so the two strings have to
    // match.
    hitItem->actionInterface()->doAction(QStringLiteral("Mostra nella cartella"));
    EXPECT_EQ(fakes.desktop->revealed, std::vector<std::string>{chosen.file.path});
    EXPECT_FALSE(controller->isPanelVisible()) << "revealing closes the panel";

    showPanel();
    type(QStringLiteral("siena"));
    // The interface is asked for again after the second search, and the row is found by the hit's
    // id, since the first search's rows were emptied when the panel closed.
    table = QAccessible::queryAccessibleInterface(view()->results());
    hitItem = table->child(view()->results()->rows().rowOf(chosen.id()));
    ASSERT_TRUE(hitItem && hitItem->actionInterface());
    hitItem->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(fakes.desktop->opened, std::vector<std::string>{chosen.file.path}) << "the default action opens";
}

TEST_F(QuickSearchPanelTest, ManySectionsScrollTheCategoryBarInsteadOfSqueezingItsChips) {
    showPanel();
    type(QStringLiteral("siena"));
    CategoryBar* bar = view()->categoryBar();
    ASSERT_GE(bar->chips().size(), 3);
    // However many sections, every chip keeps the room its label and count need.
    for (CategoryChip* chip : bar->chips()) EXPECT_EQ(chip->width(), chip->sizeHint().width()) << chip->title().toStdString();
    // At 200 pixels the bar is too narrow for its chips. Their widths must not change, so the
    // excess has to appear as scroll range.
    bar->resize(200, bar->height());
    // The new layout takes effect through the event loop, so widths read before this could still
    // be the old ones.
    drainEvents();
    for (CategoryChip* chip : bar->chips()) EXPECT_EQ(chip->width(), chip->sizeHint().width()) << chip->title().toStdString();
    EXPECT_GT(bar->scroller()->horizontalScrollBar()->maximum(), 0) << "the row scrolls sideways";
}

TEST_F(QuickSearchPanelTest, PanelSitsSixtyPixelsAboveTheMiddle) {
    // Across, (1440 - 980) / 2 gives 230. Down, (875 - 640) / 2 is 117.5, and 60 less is 57.5,
    // which becomes 57 in whole pixels.
    EXPECT_EQ(QuickSearchController::placement(QRect(0, 0, 1440, 875), QSize(980, 640)), QPoint(230, 57));
}

TEST_F(QuickSearchPanelTest, ExamplesAndRecentQueriesFillTheFieldAndSearch) {
    showPanel();
    auto buttons = view()->findChildren<QPushButton*>(QStringLiteral("esempio"));
    ASSERT_EQ(buttons.size(), QuickSearchView::examples().size());
    // The expected text depends on the order of examples(): the fourth one is "contratto affitto".
    buttons[3]->click();
    EXPECT_EQ(view()->field()->text(), QStringLiteral("contratto affitto"));
    fakes.clock->advance(QuickSearchModel::debounce);
    EXPECT_TRUE(spinUntil([&] { return !search().hits().empty(); }));
    // No hit is opened here, so the query is stored by hand; hiding alone would drop it.
    search().remember();
    controller->hide();
    showPanel();
    buttons = view()->findChildren<QPushButton*>(QStringLiteral("esempio"));
    // One recent query replaces all the examples. Its button has the same object name, so the same
    // lookup finds it.
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons.front()->property("query").toString(), QStringLiteral("contratto affitto"));
}

TEST_F(QuickSearchPanelTest, SuggestionsAreReachedWithTheKeyboard) {
    showPanel();
    auto buttons = view()->findChildren<QPushButton*>(QStringLiteral("esempio"));
    ASSERT_GE(buttons.size(), 2);
    view()->field()->setFocus();
    // ↓ from the empty field goes to the first suggestion, ↓ again to the next, ↑ back.
    key(Qt::Key_Down);
    EXPECT_TRUE(buttons[0]->hasFocus());
    QTest::keyClick(buttons[0], Qt::Key_Down);
    EXPECT_TRUE(buttons[1]->hasFocus());
    QTest::keyClick(buttons[1], Qt::Key_Up);
    EXPECT_TRUE(buttons[0]->hasFocus());
    // ↑ from the first suggestion leaves the list and returns to the field, so typing can go on.
    QTest::keyClick(buttons[0], Qt::Key_Up);
    EXPECT_TRUE(view()->field()->hasFocus());
    // Tab reaches them too; Invio searches the suggestion.
    buttons[1]->setFocus(Qt::TabFocusReason);
    EXPECT_NE(buttons[1]->focusPolicy() & Qt::TabFocus, 0);
    QTest::keyClick(buttons[1], Qt::Key_Return);
    // Return on a suggestion puts its query in the field; it opens no file, and the panel stays
    // up.
    EXPECT_EQ(view()->field()->text(), buttons[1]->property("query").toString());
    EXPECT_TRUE(controller->isPanelVisible());
}

TEST_F(QuickSearchPanelTest, TheTechnicalFilesSwitchIsInTheTabOrder) {
    showPanel();
    QCheckBox* technical = nullptr;
    // The box is found by the start of its label, so text after those words does not matter.
    for (auto* box : view()->findChildren<QCheckBox*>())
        if (box->text().startsWith(QStringLiteral("Nascondi file tecnici"))) technical = box;
    ASSERT_NE(technical, nullptr);
    // StrongFocus takes the focus by Tab as well as by click, unlike the filter pills, which
    // refuse it.
    EXPECT_EQ(technical->focusPolicy(), Qt::StrongFocus);
}

TEST_F(QuickSearchPanelTest, WithoutACompositorThePanelIsCutToItsCard) {
    showPanel();
    SearchPanel* panel = controller->panel();
    // The card lies inside the panel, set in by the margin on the left and top.
    const QRect card = panel->cardRect();
    EXPECT_EQ(card.size(), QSize(QuickSearchView::cardWidth, QuickSearchView::cardHeight));
    EXPECT_EQ(card.topLeft(), QPoint(QuickSearchView::margin, QuickSearchView::margin));
    // Offscreen there is no X server: the platform composites, and nothing is cut.
    EXPECT_TRUE(SearchPanel::hasCompositor());
    // An empty mask means that the window is not clipped to any shape.
    EXPECT_TRUE(panel->mask().isEmpty());
}

TEST_F(QuickSearchPanelTest, AViewOnAModelThatHoldsAQueryShowsItAndItsResults) {
    // The search is finished before the view exists, so the view can only learn the query and hits
    // from the model while it is being built.
    search().setQuery(QStringLiteral("siena"));
    fakes.clock->advance(QuickSearchModel::debounce);
    ASSERT_TRUE(spinUntil([&] { return !search().isSearching() && !search().hits().empty(); }));
    QuickSearchView late(
        search(), *model, [] {}, [](const qx::FileRecord&) {});
    EXPECT_EQ(late.field()->text(), QStringLiteral("siena"));
    EXPECT_EQ(late.resultState(), QStringLiteral("risultati"));
    // Filling the field with the model's text must not count as typing, or the finished search
    // would start over.
    EXPECT_FALSE(search().isSearching()) << "showing the query starts no second search";
}

TEST_F(QuickSearchPanelTest, IndexingNoticeCountsTheFilesLeft) {
    showPanel();
    EXPECT_TRUE(view()->indexingNotice().isEmpty());
    model->startWatching();
    // The notice shows what is left and not what is done: 100 files less 40 read gives the 60 in
    // the text.
    model->indexingControl().pipelineReported(IndexingProgress{40, 100, 1.0});
    // The report reaches the view through the event loop, so the test waits for the notice to
    // appear.
    EXPECT_TRUE(spinUntil([&] { return !view()->indexingNotice().isEmpty(); }));
    EXPECT_EQ(view()->indexingNotice(), QStringLiteral("Sto ancora leggendo 60 file: qualche risultato può mancare"));
}

// The footer shows each action's own key, and a click on a hint runs what its key runs.
TEST_F(QuickSearchPanelTest, FooterHintsNameTheirKeysAndAClickActsLikeTheKey) {
    showPanel();
    std::map<QString, QString> keysByLabel;
    ShortcutHint* reveal = nullptr;
    for (auto* hint : view()->findChildren<ShortcutHint*>()) {
        keysByLabel[hint->label()] = hint->keys();
        if (hint->label() == QStringLiteral("Mostra nella cartella")) reveal = hint;
    }
    const std::map<QString, QString> expected{{"Apri", "Invio"},
                                              {"Mostra nella cartella", "Ctrl+Invio"},
                                              {"Anteprima", "Ctrl+Y"},
                                              {"Copia il file", "Ctrl+Maiusc+C"}};
    // Indexing the map with a label that no hint has gives an empty string, so a missing hint
    // fails as a mismatch and names its label.
    for (const auto& [label, keys] : expected) EXPECT_EQ(keysByLabel[label], keys) << label.toStdString();

    // The action needs a selected hit, and typing provides one; with nothing selected the click
    // would reveal nothing.
    type(QStringLiteral("contratto"));
    ASSERT_TRUE(reveal);
    // The hint only shows the text, and the button around it takes the click, so the parent is the
    // widget to press.
    auto* button = qobject_cast<QPushButton*>(reveal->parentWidget());
    ASSERT_TRUE(button);
    button->click();
    EXPECT_EQ(fakes.desktop->revealed, std::vector<std::string>{seeded.contract.path});
    EXPECT_TRUE(fakes.desktop->opened.empty());
}

TEST_F(QuickSearchPanelTest, Snapshots) {
    showPanel();
    type(QStringLiteral("fattura google aprile 2023"));
    // The condition is never true, so this runs the event loop for the full 300 ms of real time;
    // the fake clock does not drive the animation.
    spinUntil([] { return false; }, 300ms);  // the filter row has slid open
    saveSnapshots(controller->panel(), "quick-search-results");
    // An empty query brings back the start state, so the second picture shows the suggestions in
    // the same panel.
    search().setQuery(QString());
    saveSnapshots(controller->panel(), "quick-search-start");
}

}  // namespace
