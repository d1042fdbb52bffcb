// A capsule button whose label is an action word and its key hint in a quieter colour. The
// two sit side by side, centred, when they fit; in a narrow button (the Linux key names are
// longer than the Mac glyphs) the hint goes under the word in a smaller size. With `trailing`
// the word (after an optional symbol) starts at the left edge and the hint ends at the right.
//
//   auto* keep = new qxapp::HintedPillButton(keepKey->text(), qxapp::KeyActions::hint(keepKey),
//                                            qxapp::PillButton::Kind::neutral, 44);   // "Backspace"
//   keep->setHintColor(qxapp::Palette::Role::textTertiary);
//
// Main thread only.
#pragma once

#include "QuillmereApp/Design/Controls/PillButton.h"
#include "QuillmereApp/Design/Palette.h"

#include <optional>

namespace qxapp {

class HintedPillButton : public PillButton {
    Q_OBJECT

public:
    HintedPillButton(const QString& word, const QString& hint, Kind kind, double height, bool expand = false,
                     QWidget* parent = nullptr);

    void setLabel(const QString& word, const QString& hint);
    const QString& word() const { return word_; }
    const QString& hint() const { return hint_; }
    // The hint's colour role; none draws it in the word's colour at 80 % opacity.
    void setHintColor(std::optional<Palette::Role> role) {
        hintRole_ = role;
        update();
    }
    void setTrailing(bool trailing, const QString& symbol = {});
    // Word over hint even where both would fit side by side (to match neighbouring buttons).
    void setStacked(bool stacked) {
        stacked_ = stacked;
        update();
    }
    // Whether word and hint fit side by side at the button's current width.
    bool fitsBeside() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString word_;
    QString hint_;
    QString leadingSymbol_;
    std::optional<Palette::Role> hintRole_;
    bool trailing_ = false;
    bool stacked_ = false;
};

}  // namespace qxapp
