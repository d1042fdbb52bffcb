// A shortcut recorder that takes one chord: the first combination pressed ends the recording
// at once, so it never shows Qt's unfinished "Ctrl+Alt+K, ..." nor waits for a second chord.
// It then emits editingFinished(), as QKeySequenceEdit does at the end of a recording.
//
//   auto* recorder = new qxapp::ChordEdit(current);
//   connect(recorder, &QKeySequenceEdit::editingFinished, this, [=] { store(recorder->keySequence()); });
//
// Main thread only.
#pragma once

#include <QKeySequenceEdit>

namespace qxapp {

class ChordEdit : public QKeySequenceEdit {
    Q_OBJECT

public:
    explicit ChordEdit(const QKeySequence& keys = {}, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace qxapp
