#include "QuillmereApp/Design/Controls/ChordEdit.h"

#include <QKeyEvent>
#include <QSignalBlocker>

namespace qxapp {

ChordEdit::ChordEdit(const QKeySequence& keys, QWidget* parent) : QKeySequenceEdit(keys, parent) {}

void ChordEdit::keyPressEvent(QKeyEvent* event) {
    QKeySequenceEdit::keyPressEvent(event);
    switch (event->key()) {
        // A modifier alone is not a chord yet.
        case Qt::Key_Control:
        case Qt::Key_Shift:
        case Qt::Key_Alt:
        case Qt::Key_Meta:
        case Qt::Key_AltGr:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case 0:
        case Qt::Key_unknown: return;
        default: break;
    }
    const QKeySequence typed = keySequence();
    if (typed.isEmpty()) return;
    const QKeySequence chord(typed[0]);
    {
        // Setting the same sequence again would leave the unfinished text on screen: through
        // an empty one, quietly, the recording state ends and the chord shows alone.
        const QSignalBlocker quiet(this);
        clear();
        setKeySequence(chord);
    }
    emit keySequenceChanged(chord);
    emit editingFinished();
}

}  // namespace qxapp
