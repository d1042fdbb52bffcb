/*
 * Turns keyboard hints into one Linux wording, from text with Mac glyphs or from a key sequence.
 * Both routes reduce their input to modifier flags and a key name, then hand these to join(),
 * which fixes the order and the "+". Glyph hints take their names from keyGlyphs, sequences from
 * keyName() and its namedKeys table, so a key present in both tables needs the same name in each.
 */
#include "QuillmereApp/Design/KeyHints.h"

#include "QuillmereApp/Design/QuickSearchShortcut.h"

#include <QStringList>

#include <array>

namespace qxapp {

namespace {

struct GlyphName {
    char16_t glyph;
    const char* name;
};

// Keys drawn as glyphs on a Mac keyboard, and their names on a Linux one.
constexpr std::array<GlyphName, 13> keyGlyphs{{
    {u'↵', "Invio"},
    {u'↩', "Invio"},
    {u'⌤', "Invio"},
    {u'⌫', "Backspace"},
    {u'⌦', "Canc"},
    {u'⎋', "Esc"},
    {u'⇥', "Tab"},
    {u'␣', "Spazio"},
    {u'←', "←"},
    {u'→', "→"},
    {u'↑', "↑"},
    {u'↓', "↓"},
    {u'⇞', "PagSu"},
}};

struct KeyName {
    int key;
    const char* name;
};

constexpr std::array<KeyName, 20> namedKeys{{
    {Qt::Key_Space, "Spazio"},    {Qt::Key_Return, "Invio"}, {Qt::Key_Enter, "Invio"}, {Qt::Key_Backspace, "Backspace"},
    {Qt::Key_Delete, "Canc"},     {Qt::Key_Escape, "Esc"},   {Qt::Key_Tab, "Tab"},     {Qt::Key_Left, "←"},
    {Qt::Key_Right, "→"},         {Qt::Key_Up, "↑"},         {Qt::Key_Down, "↓"},      {Qt::Key_PageUp, "PagSu"},
    {Qt::Key_PageDown, "PagGiù"}, {Qt::Key_Home, "Home"},    {Qt::Key_End, "Fine"},    {Qt::Key_Insert, "Ins"},
    {Qt::Key_Comma, ","},         {Qt::Key_Period, "."},     {Qt::Key_Slash, "/"},     {Qt::Key_Minus, "-"},
}};

// Modifiers come out in this fixed order whatever order the hint had, and an empty key adds no
// part, so no "+" trails behind the modifiers.
QString join(bool ctrl, bool alt, bool shift, bool super, const QString& key) {
    QStringList parts;
    if (ctrl) parts << QStringLiteral("Ctrl");
    if (alt) parts << QStringLiteral("Alt");
    if (shift) parts << QStringLiteral("Maiusc");
    if (super) parts << QStringLiteral("Super");
    if (!key.isEmpty()) parts << key;
    return parts.join(u'+');
}

}  // namespace

QString KeyHints::text(QStringView macHint) {
    bool ctrl = false, alt = false, shift = false, any = false;
    qsizetype i = 0;
    for (; i < macHint.size(); ++i) {
        const char16_t c = macHint[i].unicode();
        // Command and Control share one flag, so "⌃⌘F" gives a single "Ctrl".
        if (c == u'⌘' || c == u'⌃')
            ctrl = true;
        else if (c == u'⌥')
            alt = true;
        else if (c == u'⇧')
            shift = true;
        else
            break;
        any = true;
    }
    QString key = macHint.mid(i).toString();
    for (const auto& glyph : keyGlyphs) {
        if (key.size() == 1 && key[0].unicode() == glyph.glyph) {
            key = QString::fromUtf8(glyph.name);
            any = true;
        }
    }
    // Without a glyph the text is left alone, case included: "a" stays "a", while "⌘a" goes on to
    // become "Ctrl+A".
    if (!any) return macHint.toString();
    if (key.size() == 1) key = key.toUpper();
    return join(ctrl, alt, shift, false, key);
}

QString KeyHints::keyName(int key) {
    for (const auto& named : namedKeys)
        if (named.key == key) return QString::fromUtf8(named.name);
    // Qt numbers the function keys consecutively, so F5 is Key_F1 + 4 and gives 4 + 1 = 5.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return QStringLiteral("F") + QString::number(key - Qt::Key_F1 + 1);
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) return QString(QChar(key));
    // Below Key_Escape, where Qt's non-character keys begin, a key code is a Unicode code point;
    // the UCS-4 route also covers those beyond 16 bits.
    if (key > 0x20 && key < Qt::Key_Escape) {
        const char32_t c = char32_t(key);
        return QString::fromUcs4(&c, 1).toUpper();
    }
    return {};
}

QString KeyHints::text(const QKeySequence& sequence) {
    if (sequence.isEmpty()) return {};
    const QKeyCombination combination = sequence[0];
    const Qt::KeyboardModifiers mods = combination.keyboardModifiers();
    return join(mods & Qt::ControlModifier, mods & Qt::AltModifier, mods & Qt::ShiftModifier, mods & Qt::MetaModifier,
                keyName(int(combination.key())));
}

QString KeyHints::quickSearch() {
    return text(QuickSearchShortcut::inForce());  // a cleared shortcut has no words
}

}  // namespace qxapp
