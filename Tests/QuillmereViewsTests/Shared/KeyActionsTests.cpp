// A page's key table: which held modifiers each rule lets through, disabled keys passing the
// event on, and hints read from the action's shortcut.
#include "Support/AppTestEnvironment.h"

#include "QuillmereApp/Shared/KeyActions.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

namespace qxapp {
namespace {

using M = KeyActions::Modifiers;

// Actions need the application object.
class KeyActionsTest : public ::testing::Test {
protected:
    void SetUp() override { qxtest::app(); }
};

// One row of the table: `key` is registered under `rule`, then a key press built from `pressed`
// and `held` is sent. `fires` is the expected answer both of `trigger` and of the callback.
struct Press {
    const char* name;
    QKeySequence key;
    M rule;
    Qt::Key pressed;
    Qt::KeyboardModifiers held;
    bool fires;
};

// The rows pin down three rules. `none` lets Shift and the keypad flag through but refuses Ctrl
// and Alt. `exact` wants the shortcut's own modifiers, no more and no fewer, with the layout
// switch left out of the comparison. `atLeast` wants the shortcut's modifiers and tolerates
// further ones, so a bare Escape still fires with Ctrl held.
TEST_F(KeyActionsTest, EachRuleReadsTheHeldModifiers) {
    const Press presses[] = {
        {"bare key", Qt::Key_Return, M::none, Qt::Key_Return, Qt::NoModifier, true},
        {"bare key with Shift", Qt::Key_Return, M::none, Qt::Key_Return, Qt::ShiftModifier, true},
        {"bare key from the keypad", Qt::Key_Enter, M::none, Qt::Key_Enter, Qt::KeypadModifier, true},
        {"bare key refuses Ctrl", Qt::Key_Return, M::none, Qt::Key_Return, Qt::ControlModifier, false},
        {"bare key refuses Alt", Qt::Key_Backspace, M::none, Qt::Key_Backspace, Qt::AltModifier, false},
        {"other key", Qt::Key_Return, M::none, Qt::Key_Space, Qt::NoModifier, false},
        {"exact combination", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A), M::exact, Qt::Key_A,
         Qt::ControlModifier | Qt::ShiftModifier, true},
        {"exact refuses one modifier short", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A), M::exact, Qt::Key_A,
         Qt::ControlModifier, false},
        {"exact refuses one more", QKeySequence(Qt::CTRL | Qt::Key_Right), M::exact, Qt::Key_Right,
         Qt::ControlModifier | Qt::AltModifier, false},
        {"exact ignores the layout switch", QKeySequence(Qt::CTRL | Qt::Key_1), M::exact, Qt::Key_1,
         Qt::ControlModifier | Qt::GroupSwitchModifier, true},
        {"exact bare key refuses Shift", Qt::Key_Down, M::exact, Qt::Key_Down, Qt::ShiftModifier, false},
        {"at least Ctrl, with Shift", QKeySequence(Qt::CTRL | Qt::Key_Y), M::atLeast, Qt::Key_Y,
         Qt::ControlModifier | Qt::ShiftModifier, true},
        {"at least Ctrl, without it", QKeySequence(Qt::CTRL | Qt::Key_Y), M::atLeast, Qt::Key_Y, Qt::NoModifier, false},
        {"at least nothing, with Ctrl", Qt::Key_Escape, M::atLeast, Qt::Key_Escape, Qt::ControlModifier, true},
    };
    for (const auto& press : presses) {
        // A fresh table for each row, so an action of an earlier row cannot answer for this one.
        // `owner` is declared before `keys` and so outlives it.
        QObject owner;
        KeyActions keys(&owner);
        int fired = 0;
        // The callback holds `fired` by reference, which is fine only because the table dies in
        // the same round of the loop.
        keys.add({press.key}, QStringLiteral("prova"), press.rule, [&] { ++fired; });
        const QKeyEvent event(QEvent::KeyPress, press.pressed, press.held);
        EXPECT_EQ(keys.trigger(&event), press.fires) << press.name;
        // Counted apart from the return value: a `trigger` that answers true without running the
        // action, or runs it twice, fails here.
        EXPECT_EQ(fired, press.fires ? 1 : 0) << press.name;
    }
}

TEST_F(KeyActionsTest, FirstEnabledActionOfAKeyRunsAndDisabledOnesPassTheKeyOn) {
    QObject owner;
    KeyActions keys(&owner);
    std::vector<QString> ran;
    // Registered before `save` on purpose: both answer to Return, and the order of `add` decides
    // which one gets it.
    QAction* accept = keys.add({Qt::Key_Return, Qt::Key_Enter}, QStringLiteral("Accetta"), M::none,
                               [&] { ran.push_back("accetta"); });
    QAction* save = keys.add({Qt::Key_Return}, QStringLiteral("Salva"), M::none, [&] { ran.push_back("salva"); });
    // The keypad's Enter carries `KeypadModifier`, which `M::none` has to let through.
    const QKeyEvent enter(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier);
    const QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);

    EXPECT_TRUE(keys.trigger(&enter));  // any of an action's keys
    EXPECT_TRUE(keys.trigger(&ret));
    accept->setEnabled(false);
    // `find` only looks the action up. The list checked at the end has no entry for this call.
    EXPECT_EQ(keys.find(&ret), save);
    EXPECT_TRUE(keys.trigger(&ret));
    save->setEnabled(false);
    // With both actions disabled nothing takes the key, and false tells the caller that the event
    // is still free.
    EXPECT_FALSE(keys.trigger(&ret));
    // One entry for each true `trigger`: Enter and Return go to the first action, then Return goes
    // to the second once the first is disabled.
    EXPECT_EQ(ran, (std::vector<QString>{"accetta", "accetta", "salva"}));
}

TEST_F(KeyActionsTest, HintIsTheFirstKeyInLinuxWords) {
    QObject owner;
    KeyActions keys(&owner);
    const QAction* all =
        keys.add({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A)}, QStringLiteral("Tutti"), M::exact, [] {});
    const QAction* keep = keys.add({Qt::Key_Backspace, Qt::Key_Delete}, QStringLiteral("Lascia"), M::none, [] {});
    // The modifier is spelled in Italian, Maiusc for Shift, and Ctrl comes before it.
    EXPECT_EQ(KeyActions::hint(all), QStringLiteral("Ctrl+Maiusc+A"));
    EXPECT_EQ(KeyActions::hint(keep), QStringLiteral("Backspace"));
    EXPECT_EQ(KeyActions::hint(nullptr), QString());
    // Actions are counted, not keys: three key sequences were registered, but by two calls of
    // `add`.
    EXPECT_EQ(keys.actions().size(), 2);
}

}  // namespace
}  // namespace qxapp
