/*
 * Drives a full main window over the fixture's model and the real page factory, and checks how its
 * parts answer one another. The section set in the sidebar decides which page stands in the
 * window, one action hides and shows the sidebar, and the model's last error decides whether the
 * banner is seen. Every test calls make() before it builds the window, which works on the model
 * made there. Events are drained where an effect is awaited through the event loop, such as the
 * end of a page that was left.
 */
#include "QuillmereViewsTests/App/ShellTestSupport.h"

#include "QuillmereApp/App/PageFactory.h"
#include "QuillmereApp/Design/Controls/PillButton.h"
#include "QuillmereApp/Main/ErrorBanner.h"
#include "QuillmereApp/Main/MainWindow.h"
#include "QuillmereApp/Main/Sidebar.h"

#include "QuillmereApp/Design/KeyHints.h"

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QTest>

namespace qxtest {

using namespace qxapp;
namespace {

using MainWindowTest = ShellTest;

TEST_F(MainWindowTest, StartsOnSearchAndBuildsAPageAgainAfterAnother) {
    make();
    MainWindow window(*model, PageFactory::make);
    window.resize(1160, 720);
    window.show();
    EXPECT_EQ(window.minimumSize(), QSize(900, 560));
    EXPECT_EQ(window.section(), Section{Section::Kind::search});
    // A QPointer turns null when its widget is destroyed, so the old page can still be asked about
    // after the switch, where a plain pointer would dangle.
    QPointer<QWidget> search = window.page();
    ASSERT_TRUE(search);

    window.sidebar()->setSection(Section{Section::Kind::history});
    drainEvents();
    EXPECT_EQ(window.section(), Section{Section::Kind::history});
    EXPECT_FALSE(search) << "the page that was left is gone";

    window.sidebar()->setSection(std::nullopt);  // nothing chosen still shows the search page
    EXPECT_EQ(window.section(), std::nullopt);
    ASSERT_NE(window.page(), nullptr);
}

// The sidebar hides and comes back from a menu item and its shortcut, whatever has the focus.
TEST_F(MainWindowTest, TheSidebarHidesAndShowsFromItsMenuItemAndShortcut) {
    make();
    MainWindow window(*model, PageFactory::make);
    window.resize(1160, 720);
    window.show();
    window.activateWindow();
    // Qt matches a window shortcut only while its window is active, so the key press further down
    // depends on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QAction* action = window.sidebarAction();
    ASSERT_TRUE(action);
    EXPECT_EQ(action->text(), QStringLiteral("Nascondi barra laterale"));
    EXPECT_EQ(KeyHints::text(action->shortcut()), QStringLiteral("Ctrl+S"));
    action->trigger();
    drainEvents();
    EXPECT_TRUE(window.sidebar()->isHidden());
    EXPECT_EQ(action->text(), QStringLiteral("Mostra barra laterale"));
    // The window is 1160 wide, so a page above 1100 leaves less than 60 for anything beside it.
    EXPECT_GT(window.page()->width(), 1100) << "the page takes the room";

    window.page()->setFocus();
    // The key goes to whichever widget has the focus, or to the window if the page took none, as a
    // real key press would.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_S,
                    Qt::ControlModifier);
    drainEvents();
    EXPECT_TRUE(window.sidebar()->isVisible()) << "the shortcut brings it back";
    EXPECT_EQ(action->text(), QStringLiteral("Nascondi barra laterale"));
}

TEST_F(MainWindowTest, ErrorBannerFollowsTheLastErrorAndChiudiClearsIt) {
    make();
    MainWindow window(*model, PageFactory::make);
    window.resize(1160, 720);
    window.show();
    ErrorBanner* banner = window.errorBanner();
    EXPECT_FALSE(banner->isVisible());

    // No events are drained before the checks, so the banner has to follow the model within this
    // call.
    model->setLastError(QStringLiteral("Il file non c'è più: /tmp/a.pdf"));
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->text(), "Il file non c'è più: /tmp/a.pdf");
    const QRect column = banner->parentWidget()->rect();
    // QRect::bottom() is the last row inside the rectangle, not the edge after it. In a column 700
    // high with a banner ending on row 687, the gap is 699 + 1 - 687 - 1 = 12.
    EXPECT_EQ(column.bottom() + 1 - banner->geometry().bottom() - 1, ErrorBanner::margin);
    EXPECT_GE(banner->geometry().left(), ErrorBanner::margin);

    QWidget* page = window.page();
    banner->closeButton()->click();
    EXPECT_FALSE(model->lastError().has_value());
    EXPECT_FALSE(banner->isVisible());
    // The same pointer shows that closing the banner leaves the page in place instead of building
    // it again.
    EXPECT_EQ(window.page(), page);
}

}  // namespace
}  // namespace qxtest
