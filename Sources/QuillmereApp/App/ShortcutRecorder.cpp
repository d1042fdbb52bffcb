/*
 * Edits one named shortcut and passes each finished chord to the registry, which stores it and
 * renews the grab. The editor starts from the chord in force, and both the end of typing and the
 * clear button lead to record().
 */
#include "QuillmereApp/App/ShortcutRecorder.h"

#include "QuillmereApp/App/ShortcutRegistry.h"
#include "QuillmereApp/Design/Controls/ChordEdit.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Design/Typography.h"

#include <QKeySequenceEdit>
#include <QVBoxLayout>

namespace qxapp {

QString ShortcutRecorder::waylandHint() {
    return QStringLiteral(
        "Qui il sistema non lascia registrare scorciatoie globali: nelle impostazioni della "
        "tastiera del desktop aggiungi una scorciatoia che esegue «quillmere --search».");
}

// With "Ctrl+K, Ctrl+B" only Ctrl+K is kept; an empty sequence stays empty, which is how a cleared
// shortcut is stored.
QKeySequence ShortcutRecorder::firstChord(const QKeySequence& keys) {
    return keys.isEmpty() ? QKeySequence() : QKeySequence(keys[0]);
}

ShortcutRecorder::ShortcutRecorder(ShortcutRegistry* registry, const QString& name, QWidget* parent)
    : QWidget(parent), registry_(registry), name_(name) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    editor_ = new ChordEdit(ShortcutRegistry::shortcut(name), this);
    editor_->setClearButtonEnabled(true);
    editor_->setAccessibleName(QStringLiteral("Scorciatoia"));
    column->addWidget(editor_);
    connect(editor_, &QKeySequenceEdit::editingFinished, this, &ShortcutRecorder::record);
    connect(editor_, &QKeySequenceEdit::keySequenceChanged, this, [this](const QKeySequence& keys) {
        if (keys.isEmpty()) record();  // the clear button
    });
    // Without a registry the hint appears too, and hint_ stays null wherever grabbing works.
    if (!registry_ || !registry_->canGrab()) {
        hint_ = new TextLabel(waylandHint(), Typography::footnote(), Palette::Role::textSecondary, this);
        hint_->setMaxLines(0);
        column->addWidget(hint_);
    }
}

void ShortcutRecorder::record() {
    const QKeySequence chord = firstChord(editor_->keySequence());
    // Shows the user what is really stored. Setting the editor emits keySequenceChanged again, but
    // the chord cannot be empty here, so that handler does not call record() a second time.
    if (chord != editor_->keySequence()) editor_->setKeySequence(chord);
    if (registry_) {
        registry_->store(name_, chord);
    }
}

}  // namespace qxapp
