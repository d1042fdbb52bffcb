// Qt's own words (dialog buttons, the folder picker, key names in the shortcut recorder) in
// Italian: Qt's catalogue "qtbase" from the Qt translations folder, and beneath it a few words
// that catalogue lacks in Qt 6.4 (the file type names of the folder picker, «Cartella»).
//
//   qxapp::ItalianTranslations::install();   // once, after the QApplication exists
//
// Main thread only.
#pragma once

#include <QTranslator>

namespace qxapp {

class ItalianTranslations final : public QTranslator {
    Q_OBJECT

public:
    // The words Qt's catalogue leaves untranslated; the others go on to Qt's own text.
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }

    // Installs both on the application, once; true when Qt's catalogue was found.
    static bool install();
};

}  // namespace qxapp
