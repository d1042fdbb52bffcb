// The quick look at one file, opened from the quick-search panel (Ctrl+Y): images, the pages
// of a PDF, or the text the library stored for the file (else the start of a plain-text file).
// Escape, Space or Ctrl+Y close it.
//
//   auto* preview = new qxapp::FilePreviewWindow();
//   preview->showFile(record);     // replaces what it showed, raises the window
//
// Files are untrusted: the file is opened once, without blocking, on a worker; pictures and
// PDF pages are drawn by the reader helper processes (bounded pages, pixels, memory and
// time), never in this process; an answer that arrives after another file was asked for is
// dropped. Main thread only.
#pragma once

#include "QXIndex/FileRecord.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <vector>

class QLabel;
class QScrollArea;
class QPlainTextEdit;
class QStackedWidget;
class QVBoxLayout;

namespace qxapp {

class KeyActions;

class FilePreviewWindow final : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxPdfPages = 20;
    static constexpr int pageWidth = 860;
    static constexpr qint64 maxTextBytes = 256 * 1024;

    explicit FilePreviewWindow(QWidget* parent = nullptr);

    void showFile(const qx::FileRecord& file);
    const QString& path() const { return path_; }
    // What is on screen: "immagine", "pdf", "testo" or "niente" (empty while loading).
    const QString& shownKind() const { return shownKind_; }

    struct Pictures {
        std::vector<QImage> images;  // an image, or the first PDF pages
        QString refusal;             // why a picture or PDF shows nothing, in Italian
    };
    // The pictures of a file, made on any thread; a file that holds no picture gives none and
    // no refusal.
    static Pictures render(const QString& path, int width);

signals:
    // After the worker's answer for the current file is on screen.
    void loaded();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showPictures(const std::vector<QImage>& pictures, bool pdf);
    void showText(const QString& text);
    void showNothing(const QString& reason);

    KeyActions* keys_;
    QString path_;
    QString shownKind_;
    uint64_t generation_ = 0;
    QLabel* title_;
    QStackedWidget* stack_;
    QScrollArea* pictures_;
    QWidget* pictureColumn_;
    QVBoxLayout* pictureLayout_;
    QPlainTextEdit* text_;
    QLabel* message_;
};

}  // namespace qxapp
