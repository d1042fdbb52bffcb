// The toast panel on the model's manual clock: eight seconds on screen, replaced by a newer
// toast, its batch undone by "Annulla", and never erasing a toast it has not shown.
#include "QuillmereViewsTests/PagesFixture.h"

#include "QuillmereApp/Arrivals/ToastController.h"
#include "QuillmereApp/Arrivals/ToastView.h"
#include "QuillmereApp/Design/Controls/PillButton.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"

using namespace qxapp;
using namespace qxapp::pagestest;
using namespace std::chrono_literals;

namespace {

class ToastTest : public PagesTest {
protected:
    ToastController& toasts() {
        if (!controller) controller = std::make_unique<ToastController>(*model, fakes.clock);
        return *controller;
    }
    Toast publish(const char* title, std::optional<qx::Uuid> batch = std::nullopt) {
        Toast toast{qx::Uuid::random(), title, "dettaglio", batch};
        model->setToast(toast);
        return toast;
    }
    void TearDown() override {
        controller.reset();
        PagesTest::TearDown();
    }
    std::unique_ptr<ToastController> controller;
};

TEST_F(ToastTest, StaysEightSecondsAfterTheLatestShow) {
    started();
    auto first = publish("File sistemato");
    toasts().show(first);
    EXPECT_TRUE(toasts().isVisible());
    fakes.clock->advance(5s);
    auto second = publish("2 file sistemati");
    toasts().show(second);
    fakes.clock->advance(7900ms);
    EXPECT_TRUE(toasts().isVisible()) << "the second toast gets its own full eight seconds";
    EXPECT_EQ(model->toast(), second);
    fakes.clock->advance(100ms);
    EXPECT_FALSE(toasts().isVisible());
    EXPECT_EQ(model->toast(), std::nullopt);
    EXPECT_EQ(fakes.clock->pending(), 0u);
}

// A toast published after the one on screen is the observer's to show: hiding the old one
// must not erase it, and an early hide leaves no timer behind to do so later.
TEST_F(ToastTest, HidingNeverErasesANewerToast) {
    started();
    auto shown = publish("File sistemato");
    toasts().show(shown);
    auto newer = publish("3 file sistemati");
    fakes.clock->advance(8s);
    EXPECT_FALSE(toasts().isVisible());
    EXPECT_EQ(model->toast(), newer);

    toasts().show(newer);
    fakes.clock->advance(2s);
    toasts().hide();
    EXPECT_EQ(fakes.clock->pending(), 0u) << "an early hide cancels its timer";
    auto latest = publish("File sistemato");
    fakes.clock->advance(10s);
    EXPECT_EQ(model->toast(), latest);
}

TEST_F(ToastTest, AnnullaUndoesTheBatchAndHidesAtOnce) {
    auto& m = started();
    auto a = propose(inbox, "a.pdf", documents(), "uno");
    auto b = propose(inbox, "b.pdf", documents(), "due");
    m.refresh();
    m.acceptAllSafe();
    ASSERT_TRUE(m.toast() && m.toast()->batch);
    ASSERT_FALSE(fs::exists(a.path));
    toasts().show(*m.toast());
    ASSERT_TRUE(toasts().view()->undoButton());
    toasts().view()->undoButton()->click();
    EXPECT_TRUE(fs::exists(a.path));
    EXPECT_TRUE(fs::exists(b.path));
    EXPECT_FALSE(toasts().isVisible());
    EXPECT_EQ(m.toast(), std::nullopt);
    EXPECT_EQ(m.arrivals().size(), 2u) << "both files wait again";
}

TEST_F(ToastTest, WithoutABatchThereIsNoButtonButTheSameAnnouncement) {
    started();
    auto toast = publish("File sistemato");
    toasts().show(toast);
    EXPECT_EQ(toasts().view()->undoButton(), nullptr);
    EXPECT_EQ(ToastController::announcement(toast), "File sistemato. Si può annullare dalla Cronologia.");
    EXPECT_EQ(toasts().panel()->width(), ToastView::width);
}

}  // namespace

// A long detail keeps both its ends: the name it starts with and the folder it ends with.
TEST_F(ToastTest, ALongDetailIsCutInTheMiddle) {
    started();
    const QString detail =
        QStringLiteral("fattura-google-cloud-italia-aprile-2023-numero-4471.pdf → Documenti/Fatture/2023/Aprile");
    ToastView view(Toast{qx::Uuid::random(), QStringLiteral("File sistemato"), detail, std::nullopt}, [] {});
    view.resize(360, view.sizeHint().height());
    view.show();
    drainEvents();
    TextLabel* shown = nullptr;
    for (TextLabel* label : view.findChildren<TextLabel*>()) {
        if (label->fullText() == detail) shown = label;
    }
    ASSERT_TRUE(shown);
    const QString text = shown->text();
    ASSERT_TRUE(text.contains(u'…')) << "too long for 360 px";
    EXPECT_FALSE(text.endsWith(u'…')) << text.toStdString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("fattura")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("Aprile")));
    EXPECT_LE(QFontMetrics(shown->font()).horizontalAdvance(text), shown->width());
}
