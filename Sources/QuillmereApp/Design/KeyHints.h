// The one table of keyboard hints, in the Linux wording: Command and Control read "Ctrl",
// Option "Alt", Shift "Maiusc", Return "Invio", Delete "Backspace". Hints written with the
// Mac key glyphs ("⌘↵", "⇧⌘C", "⌃⌥Spazio") and key sequences both come out the same way.
//
//   hint->setKeys(qxapp::KeyHints::text(u"⌘↵"));                       // "Ctrl+Invio"
//   qxapp::KeyHints::text(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Space)); // "Ctrl+Alt+Spazio"
//
// Pure functions, except quickSearch(), which reads the settings; any thread.
#pragma once

#include <QKeySequence>
#include <QString>
#include <QStringView>

namespace qxapp {

class KeyHints final {
public:
    // A hint written with Mac glyphs: modifiers ⌃ ⌥ ⇧ ⌘ in any order, then the key (a glyph
    // such as ↵ ⌫ ⎋ ← or a word such as "Spazio" or a letter). Ctrl, Alt, Maiusc come first,
    // joined with "+". Text without glyphs is returned unchanged.
    static QString text(QStringView macHint);
    // The first combination of `sequence`, in the same words.
    static QString text(const QKeySequence& sequence);
    // The quick-search shortcut in force, as recorded in the settings ("Ctrl+Alt+Spazio" until
    // another is recorded); empty when the user cleared it. A hint that names a key which no
    // longer works would mislead: hints show this, and follow
    // ShellSignals::quickSearchShortcutChanged.
    static QString quickSearch();
    // The name of one key without modifiers ("Invio", "Spazio", "A", "F5"); empty when unknown.
    static QString keyName(int key);
};

}  // namespace qxapp
