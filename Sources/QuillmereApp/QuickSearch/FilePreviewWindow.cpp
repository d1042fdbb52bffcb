/*
 * Shows one file in a small tool window, trying drawn pictures first, then text, then a message.
 * showFile() puts up a waiting message and hands the slow work to the global thread pool; the
 * answer comes back as a queued call on the main thread, where one of the three stack pages is
 * filled. A generation counter ties each answer to the request that asked for it. The worker gets
 * copies of what it needs and touches no widget.
 */
#include "QuillmereApp/QuickSearch/FilePreviewWindow.h"
#include "QuillmereApp/Shared/Fmt.h"

#include "QuillmereApp/Shared/ClearLayout.h"
#include "QuillmereApp/Shared/KeyActions.h"
#include "QuillmereApp/Shared/ThumbnailRenderer.h"

#include "QXReader/ContentType.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QThreadPool>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace qxapp {

namespace {

// Pictures are drawn up to this long; PDF pages at the window's width.
constexpr int pictureSide = 1200;

// Goes by the name alone, so "a.PDF" counts whatever its bytes are. The result picks the shown
// kind and keeps a PDF that could not be drawn from being read as plain text.
bool isPdf(const QString& path) {
    return QFileInfo(path).suffix().compare(u"pdf", Qt::CaseInsensitive) == 0;
}

// The file opened once, without blocking; only a regular file is kept open.
struct OpenedFile {
    // Owned by this object; -1 means that nothing usable is open, and head() then returns no
    // bytes.
    int fd = -1;
    explicit OpenedFile(const QString& path) {
        // O_NONBLOCK keeps the open from hanging on a pipe with no writer, O_NOCTTY keeps a
        // terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor from
        // passing to programs that are executed.
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        struct stat info {};
        // The check is made on the open descriptor, not on the path, so it speaks of the same file
        // that is read later even if the path is replaced meanwhile.
        if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
            ::close(fd);
            fd = -1;
        }
    }
    ~OpenedFile() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor twice.
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    // Reads from the start with explicit offsets, so the descriptor's own position does not move
    // and head() can be called again or the descriptor handed on. A short read is continued; end
    // of file or an error ends the loop with what was got. A 10-byte file asked for 64 gives 10
    // bytes.
    QByteArray head(qsizetype bytes) const {
        QByteArray out(bytes, Qt::Uninitialized);
        qsizetype got = 0;
        while (fd >= 0 && got < bytes) {
            const ssize_t n = ::pread(fd, out.data() + got, size_t(bytes - got), off_t(got));
            if (n <= 0) break;
            got += n;
        }
        out.truncate(got);
        return out;
    }
};

// Whether the file is one for the picture readers: its bytes say PDF or picture, or its name
// does (the helper then judges the bytes itself).
bool isDrawable(const OpenedFile& file, const QString& path) {
    const QByteArray head = file.head(64);
    const qx::ContentType sniffed = qx::contentTypeForBytes(std::string_view(head.constData(), size_t(head.size())));
    return sniffed == qx::ContentType::pdf || qx::isImage(sniffed) || ThumbnailRenderer::canRender(path);
}

// Expects a valid bitmap, which the caller checks. Rows are copied one at a time because QImage
// pads scan lines to four bytes: five RGB pixels take 15 bytes but their line takes 16.
QImage toQImage(const qx::RgbImage& rgb) {
    QImage out(rgb.width, rgb.height, QImage::Format_RGB888);
    for (int y = 0; y < rgb.height; ++y)
        std::copy_n(rgb.pixels.data() + size_t(y) * rgb.rowBytes(), rgb.rowBytes(), out.scanLine(y));
    return out;
}

// Empty images with an empty refusal mean that the file is not a drawable one or gave no valid
// page, which leaves showFile() free to try it as text. A refusal means that the readers were
// asked and failed.
FilePreviewWindow::Pictures drawnPictures(const OpenedFile& file, const QString& path, int width) {
    FilePreviewWindow::Pictures out;
    if (file.fd < 0 || !isDrawable(file, path)) return out;
    // For the window's width of 860 this gives 1200, 860 and 20; a width above 1200 raises the
    // first value with it.
    const qx::PictureRequest request{std::max(width, pictureSide), width, FilePreviewWindow::maxPdfPages};
    auto drawn = ThumbnailRenderer::pictureReaders().pictures(
        file.fd, std::filesystem::path(QFile::encodeName(path).toStdString()), request);
    if (!drawn) {
        out.refusal = QString::fromStdString(drawn.error().message);
        return out;
    }
    // Each bitmap is let go as soon as its picture is made: the pages are held once, not twice.
    for (qx::RgbImage& page : *drawn) {
        if (page.isValid()) out.images.push_back(toQImage(page));
        page = {};
    }
    return out;
}

// The start of a file that holds text (UTF-8 without NUL bytes), else nothing. Judged by the
// bytes, not the name: a name says nothing certain about an untrusted file.
QString readText(const OpenedFile& file) {
    if (file.fd < 0) return {};
    const QByteArray bytes = file.head(FilePreviewWindow::maxTextBytes);
    // Also turns away UTF-16 text, whose plain Latin letters each carry a zero byte.
    if (bytes.contains('\0')) return {};
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    // A cut in the middle of a character at the end of the read is not an error.
    if (decoder.hasError() && bytes.size() < FilePreviewWindow::maxTextBytes) return {};
    return text;
}

}  // namespace

FilePreviewWindow::FilePreviewWindow(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("Anteprima"));
    // Space closes as it opened; Esc and Ctrl+Y close too, with whatever else is held.
    keys_ = new KeyActions(this);
    keys_->add({Qt::Key_Escape, Qt::Key_Space, QKeySequence(Qt::CTRL | Qt::Key_Y)},
               QStringLiteral("Chiudi l'anteprima"), KeyActions::Modifiers::atLeast, [this] { close(); });
    resize(pageWidth + 60, 760);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    title_ = new QLabel(this);
    title_->setContentsMargins(16, 10, 16, 10);
    // A file name may contain markup characters; as plain text they are shown and not interpreted.
    title_->setTextFormat(Qt::PlainText);
    QFont font = title_->font();
    font.setPixelSize(15);
    font.setWeight(QFont::Medium);
    title_->setFont(font);
    layout->addWidget(title_);

    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_, 1);

    pictures_ = new QScrollArea(stack_);
    pictures_->setWidgetResizable(true);
    pictures_->setAlignment(Qt::AlignHCenter);
    pictureColumn_ = new QWidget(pictures_);
    // The column gets its layout before setWidget(), as QScrollArea requires.
    pictureLayout_ = new QVBoxLayout(pictureColumn_);
    pictureLayout_->setSpacing(12);
    pictureLayout_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    pictures_->setWidget(pictureColumn_);
    stack_->addWidget(pictures_);

    text_ = new QPlainTextEdit(stack_);
    text_->setReadOnly(true);
    text_->setFrameShape(QFrame::NoFrame);
    stack_->addWidget(text_);

    message_ = new QLabel(stack_);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    stack_->addWidget(message_);
}

// Does the work in the calling thread and waits for it. showFile() does not use it because it
// needs the same open file again for the text fallback.
FilePreviewWindow::Pictures FilePreviewWindow::render(const QString& path, int width) {
    const OpenedFile file(path);
    return drawnPictures(file, path, width);
}

void FilePreviewWindow::showFile(const qx::FileRecord& file) {
    path_ = QString::fromStdString(file.path);
    shownKind_.clear();
    // Makes every earlier request stale. If A is asked for as 1 and then B as 2, A's late answer
    // finds 2 here and is dropped.
    const uint64_t generation = ++generation_;
    title_->setText(Fmt::name(QFileInfo(path_).fileName()));
    setWindowTitle(QStringLiteral("Anteprima: %1").arg(title_->text()));
    message_->setText(QStringLiteral("Preparo l'anteprima…"));
    stack_->setCurrentWidget(message_);
    show();
    raise();
    activateWindow();

    const QString path = path_;
    // The stored text is copied now, since the record belongs to the caller and may be gone when
    // the worker runs.
    const QString stored = QString::fromStdString(file.text);
    const bool pdf = isPdf(path);
    // The worker only carries this pointer along; it is tested and followed in the queued call, on
    // the main thread where the window lives and dies.
    QPointer<FilePreviewWindow> self(this);
    QThreadPool::globalInstance()->start([self, generation, path, stored, pdf] {
        const OpenedFile file(path);
        Pictures pictures = drawnPictures(file, path, pageWidth);
        QString text;
        // A PDF's raw bytes, or a picture's, are no text to show.
        if (pictures.images.empty())
            text = stored.isEmpty() && !pdf && pictures.refusal.isEmpty() ? readText(file) : stored;
        // Posted to the application object and not to the window, which may have been destroyed by
        // the time the worker is done.
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, pictures = std::move(pictures), text, pdf] {
                if (!self || generation != self->generation_) return;
                // Pictures win over text, and text of nothing but white space counts as none. A
                // refusal is shown only when there is no stored text to fall back on.
                if (!pictures.images.empty())
                    self->showPictures(pictures.images, pdf);
                else if (!text.trimmed().isEmpty())
                    self->showText(text);
                else
                    self->showNothing(pictures.refusal);
                emit self->loaded();
            },
            Qt::QueuedConnection);
    });
}

void FilePreviewWindow::showPictures(const std::vector<QImage>& pictures, bool pdf) {
    clearLayout(pictureLayout_);
    const qreal ratio = devicePixelRatioF();
    for (const QImage& image : pictures) {
        auto* label = new QLabel(pictureColumn_);
        QPixmap pixmap = QPixmap::fromImage(image);
        // The limit is in device pixels. At ratio 1 a 1200 px picture shrinks to 860; at ratio 2
        // the limit is 1720, which the ratio set below shows as 860 wide. Smaller pictures are not
        // enlarged.
        if (pixmap.width() > pageWidth * ratio)
            pixmap = pixmap.scaledToWidth(int(pageWidth * ratio), Qt::SmoothTransformation);
        pixmap.setDevicePixelRatio(ratio);
        label->setPixmap(pixmap);
        pictureLayout_->addWidget(label);
    }
    stack_->setCurrentWidget(pictures_);
    shownKind_ = pdf ? QStringLiteral("pdf") : QStringLiteral("immagine");
}

void FilePreviewWindow::showText(const QString& text) {
    text_->setPlainText(text);
    stack_->setCurrentWidget(text_);
    shownKind_ = QStringLiteral("testo");
}

// The reason, when there is one, goes on a second line and gets its full stop here, so it should
// come without one.
void FilePreviewWindow::showNothing(const QString& reason) {
    const QString nothing = QStringLiteral("Non riesco a mostrare un'anteprima di questo file.");
    // The reason comes from the picture readers and is shown literally, without markup.
    message_->setTextFormat(Qt::PlainText);
    message_->setText(reason.isEmpty() ? nothing : nothing + u'\n' + reason + u'.');
    stack_->setCurrentWidget(message_);
    shownKind_ = QStringLiteral("niente");
}

void FilePreviewWindow::keyPressEvent(QKeyEvent* event) {
    // Keys that the close actions do not take keep their usual handling.
    if (!keys_->trigger(event)) QWidget::keyPressEvent(event);
}

}  // namespace qxapp
