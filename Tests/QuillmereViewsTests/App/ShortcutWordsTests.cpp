// The recorded shortcut as a person sees it: the recorder takes one chord and shows it alone,
// and every hint names the chord in force; and Qt's own words in Italian.
#include "QuillmereViewsTests/App/ShellTestSupport.h"

#include "QuillmereApp/App/ItalianTranslations.h"
#include "QuillmereApp/App/ShortcutRecorder.h"
#include "QuillmereApp/App/ShortcutRegistry.h"
#include "QuillmereApp/Arrivals/HintedPillButton.h"
#include "QuillmereApp/Arrivals/PausedOrganizing.h"
#include "QuillmereApp/Design/Controls/ChordEdit.h"
#include "QuillmereApp/Design/KeyHints.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

namespace qxtest {

using namespace qxapp;
namespace {

struct NoGrabber final : KeyGrabber {
    bool grab(const QKeySequence&) override { return true; }
    bool canGrab() const override { return true; }
};

class ShortcutWordsTest : public ShellTest {};

TEST_F(ShortcutWordsTest, TheRecorderTakesOneChordAndShowsItAlone) {
    ChordEdit edit(QKeySequence("Ctrl+Alt+Space"));
    edit.show();
    edit.setFocus();
    QSignalSpy finished(&edit, &QKeySequenceEdit::editingFinished);
    QTest::keyPress(&edit, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_EQ(finished.count(), 0) << "a modifier alone is no chord";
    QTest::keyPress(&edit, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(finished.count(), 1) << "the first chord ends the recording at once";
    EXPECT_EQ(edit.keySequence(), QKeySequence("Ctrl+Alt+K"));
    auto* line = edit.findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), QKeySequence("Ctrl+Alt+K").toString(QKeySequence::NativeText)) << "no «, ...»";
    // The next key starts a new recording rather than a second chord.
    QTest::keyPress(&edit, Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(edit.keySequence(), QKeySequence("Ctrl+Shift+J"));
    EXPECT_EQ(finished.count(), 2);
}

TEST_F(ShortcutWordsTest, HintsNameTheRecordedShortcut) {
    make();
    ShortcutRegistry registry(std::make_unique<NoGrabber>(), &model->shellSignals());
    EXPECT_EQ(KeyHints::quickSearch(), QStringLiteral("Ctrl+Alt+Spazio")) << "the default until one is recorded";
    PausedOrganizing paused(*model, true);
    EXPECT_EQ(paused.searchButton()->hint(), QStringLiteral("Ctrl+Alt+Spazio"));

    // Recorded in the settings window: the recorder stores it, the hint follows at once.
    ShortcutRecorder recorder(&registry, QString::fromLatin1(ShortcutRegistry::quickSearch));
    recorder.show();
    QTest::keyPress(recorder.editor(), Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(ShortcutRegistry::shortcut(ShortcutRegistry::quickSearch), QKeySequence("Ctrl+Alt+K"));
    EXPECT_EQ(paused.searchButton()->hint(), QStringLiteral("Ctrl+Alt+K"));
    EXPECT_EQ(KeyHints::quickSearch(), QStringLiteral("Ctrl+Alt+K"));

    // Cleared: no hint names a key that opens nothing.
    registry.store(ShortcutRegistry::quickSearch, QKeySequence());
    EXPECT_EQ(paused.searchButton()->hint(), QString());
}

TEST(ItalianTranslations, QtWordsAndTheFolderPickerReadItalian) {
    app();
    // Asked directly rather than installed, so that the other tests keep Qt's English words.
    const ItalianTranslations missing;
    EXPECT_EQ(missing.translate("QAbstractFileIconProvider", "Folder", "All other platforms"),
              QStringLiteral("Cartella"));
    EXPECT_EQ(missing.translate("QAbstractFileIconProvider", "Something else"), QString()) << "left to Qt";
    QTranslator qtWords;
    if (!qtWords.load(QLocale(QLocale::Italian, QLocale::Italy), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        GTEST_SKIP() << "qt6-translations-l10n is not installed";
    EXPECT_EQ(qtWords.translate("QPlatformTheme", "Cancel"), QStringLiteral("Annulla"));
    EXPECT_EQ(qtWords.translate("QFileDialog", "Look in:"), QStringLiteral("Cerca in:"));
}

}  // namespace
}  // namespace qxtest
