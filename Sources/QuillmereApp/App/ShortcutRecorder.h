// Records the chord of a global shortcut: click, press the keys, and the new chord is stored
// at once (the grab follows it); the clear button leaves the shortcut unset. Only the first
// chord of what is typed counts. Where the session cannot grab keys (Wayland) it says, in a
// line below, how to bind "quillmere --search" in the desktop's own keyboard settings.
//
//   auto* recorder = new qxapp::ShortcutRecorder(registry, qxapp::ShortcutRegistry::quickSearch);
//
// Main thread only.
#pragma once

#include <QKeySequence>
#include <QPointer>
#include <QWidget>

class QKeySequenceEdit;

namespace qxapp {

class ShortcutRegistry;
class TextLabel;

class ShortcutRecorder : public QWidget {
    Q_OBJECT

public:
    ShortcutRecorder(ShortcutRegistry* registry, const QString& name, QWidget* parent = nullptr);

    QKeySequenceEdit* editor() const { return editor_; }
    // Shown only where no grab is possible.
    TextLabel* hint() const { return hint_; }
    // What a chord is stored as: its first combination only.
    static QKeySequence firstChord(const QKeySequence& keys);

    static QString waylandHint();

private:
    void record();

    QPointer<ShortcutRegistry> registry_;
    QString name_;
    QKeySequenceEdit* editor_;
    TextLabel* hint_ = nullptr;
};

}  // namespace qxapp
