// A page's keys written once: each is a QAction holding its key sequences, its label and its
// slot. The page hands its key events to trigger(), and every hint on screen is drawn from the
// action's shortcut, so a key and its hint can never disagree.
//
//   keys_ = new KeyActions(this);
//   accept_ = keys_->add({Qt::Key_Return, Qt::Key_Enter}, u"Accetta"_s, KeyActions::Modifiers::none,
//                        [this] { acceptCurrent(); });
//   void Page::keyPressEvent(QKeyEvent* e) { if (!keys_->trigger(e)) QWidget::keyPressEvent(e); }
//   button->setHint(KeyActions::hint(accept_));   // "Invio"
//
// The actions are not added to any widget, so Qt's shortcut map never sees them: keys reach
// them only through the page that has the keyboard, as plain key events did. A disabled
// action lets its key go on to the parent.
#pragma once

#include <QAction>
#include <QKeySequence>
#include <QList>
#include <QObject>

#include <functional>

class QKeyEvent;

namespace qxapp {

class KeyActions final : public QObject {
    Q_OBJECT
public:
    // How the modifiers held with a key are read.
    enum class Modifiers {
        exact,    // as in the key sequence (keypad and layout-switch flags aside)
        none,     // the bare key with no Ctrl, Alt or Super (Shift does not matter)
        atLeast,  // the sequence's modifiers held, whatever else is held with them
    };

    explicit KeyActions(QObject* parent);

    QAction* add(const QList<QKeySequence>& keys, const QString& label, Modifiers modifiers,
                 std::function<void()> slot);

    // The enabled action the event's key belongs to, or none.
    QAction* find(const QKeyEvent* event) const;
    // Triggers the action of the event's key; false when none is enabled for it.
    bool trigger(const QKeyEvent* event) const;

    const QList<QAction*>& actions() const { return actions_; }

    // The action's first key, as the pages show it ("Ctrl+Maiusc+A", "Invio").
    static QString hint(const QAction* action);

private:
    QList<QAction*> actions_;
};

}  // namespace qxapp
