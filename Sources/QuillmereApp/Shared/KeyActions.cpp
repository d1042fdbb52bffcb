/*
 * Finds the action for a key event in a list of its own, without Qt's shortcut handling. add()
 * stores the modifier rule as a property on the action; find() reads it back, walking the actions
 * in the order they were added, and trigger() fires the first match.
 */
#include "QuillmereApp/Shared/KeyActions.h"

#include "QuillmereApp/Design/KeyHints.h"

#include <QKeyEvent>

namespace qxapp {

namespace {

constexpr const char* modifiersProperty = "qxKeyModifiers";

bool matches(const QKeySequence& sequence, KeyActions::Modifiers rule, int key, Qt::KeyboardModifiers held) {
    // Only the first key of a sequence is compared, and an empty sequence has none to read.
    if (sequence.isEmpty() || int(sequence[0].key()) != key) return false;
    // Only the command modifiers count: the keypad flag and the layout switch (AltGr on X11)
    // say where a key is, not what it asks for.
    held &= Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;
    switch (rule) {
        case KeyActions::Modifiers::exact: return held == sequence[0].keyboardModifiers();
        case KeyActions::Modifiers::none: return !(held & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        case KeyActions::Modifiers::atLeast:
            // A sequence of Ctrl+A also matches while Ctrl+Shift+A is held.
            return (held & sequence[0].keyboardModifiers()) == sequence[0].keyboardModifiers();
    }
    return false;
}

}  // namespace

KeyActions::KeyActions(QObject* parent) : QObject(parent) {}

QAction* KeyActions::add(const QList<QKeySequence>& keys, const QString& label, Modifiers modifiers,
                         std::function<void()> slot) {
    auto* action = new QAction(label, this);
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WidgetShortcut);
    action->setProperty(modifiersProperty, int(modifiers));
    connect(action, &QAction::triggered, this, [slot = std::move(slot)] { slot(); });
    // The list gives find() its order; ownership lies with the QObject parent.
    actions_.append(action);
    return action;
}

QAction* KeyActions::find(const QKeyEvent* event) const {
    for (QAction* action : actions_) {
        // A skipped action does not claim its key: a later enabled one with the same key can still
        // match.
        if (!action->isEnabled()) continue;
        const auto rule = Modifiers(action->property(modifiersProperty).toInt());
        for (const QKeySequence& sequence : action->shortcuts()) {
            if (matches(sequence, rule, event->key(), event->modifiers())) return action;
        }
    }
    return nullptr;
}

bool KeyActions::trigger(const QKeyEvent* event) const {
    QAction* action = find(event);
    if (!action) return false;
    action->trigger();
    return true;
}

QString KeyActions::hint(const QAction* action) {
    return action ? KeyHints::text(action->shortcut()) : QString();
}

}  // namespace qxapp
