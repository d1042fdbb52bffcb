#include "QuillmereApp/QuickSearch/FilePreviewWindow.h"
#include "QuillmereApp/Shared/Fmt.h"

#include "QuillmereApp/Shared/ClearLayout.h"

#include <poppler-qt6.h>

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace qxapp {

namespace {

// A decoded picture never exceeds this many pixels, whatever its header claims.
constexpr qint64 maxPixels = 40'000'000;

bool isPdf(const QString& path) {
    return QFileInfo(path).suffix().compare(u"pdf", Qt::CaseInsensitive) == 0;
}

std::vector<QImage> renderPdf(const QString& path, int width) {
    std::vector<QImage> pages;
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked()) return pages;
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    const int count = std::min(document->numPages(), FilePreviewWindow::maxPdfPages);
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<Poppler::Page> page = document->page(i);
        if (!page) break;
        const QSizeF points = page->pageSizeF();
        if (points.width() <= 0 || points.height() <= 0) continue;
        double dpi = std::clamp(72.0 * width / points.width(), 10.0, 300.0);
        // A page drawn out of all proportion (a lying media box) is cut down to the budget.
        const double pixels = points.width() * points.height() * (dpi / 72.0) * (dpi / 72.0);
        if (pixels > double(maxPixels)) dpi *= std::sqrt(double(maxPixels) / pixels);
        QImage image = page->renderToImage(dpi, dpi);
        if (!image.isNull()) pages.push_back(std::move(image));
    }
    return pages;
}

std::vector<QImage> renderImage(const QString& path, int width) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    if (!reader.canRead()) return {};
    QSize size = reader.size();
    if (size.isValid()) {
        if (qint64(size.width()) * size.height() > maxPixels * 4) return {};
        const int longest = std::max(size.width(), size.height());
        const int target = std::max(width, 1200);
        if (longest > target) reader.setScaledSize(size.scaled(target, target, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull()) return {};
    return {std::move(image)};
}

// The start of a file that holds text (UTF-8 without NUL bytes), else nothing. Judged by the
// bytes, not the name: a name says nothing certain about an untrusted file.
QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.read(FilePreviewWindow::maxTextBytes);
    if (bytes.contains('\0')) return {};
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    // A cut in the middle of a character at the end of the read is not an error.
    if (decoder.hasError() && bytes.size() < FilePreviewWindow::maxTextBytes) return {};
    return text;
}

}  // namespace

FilePreviewWindow::FilePreviewWindow(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    // A damaged PDF is the user's file, not our fault: poppler's complaints stay out of the log.
    static const bool quiet = [] {
        Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant());
        return true;
    }();
    (void)quiet;
    setWindowTitle(QStringLiteral("Anteprima"));
    resize(pageWidth + 60, 760);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    title_ = new QLabel(this);
    title_->setContentsMargins(16, 10, 16, 10);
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

std::vector<QImage> FilePreviewWindow::render(const QString& path, int width) {
    return isPdf(path) ? renderPdf(path, width) : renderImage(path, width);
}

void FilePreviewWindow::showFile(const qx::FileRecord& file) {
    path_ = QString::fromStdString(file.path);
    shownKind_.clear();
    const uint64_t generation = ++generation_;
    title_->setText(Fmt::name(QFileInfo(path_).fileName()));
    setWindowTitle(QStringLiteral("Anteprima: %1").arg(title_->text()));
    message_->setText(QStringLiteral("Preparo l'anteprima…"));
    stack_->setCurrentWidget(message_);
    show();
    raise();
    activateWindow();

    const QString path = path_;
    const QString stored = QString::fromStdString(file.text);
    const bool pdf = isPdf(path);
    QPointer<FilePreviewWindow> self(this);
    QThreadPool::globalInstance()->start([self, generation, path, stored, pdf] {
        std::vector<QImage> pictures = render(path, pageWidth);
        QString text;
        // A PDF's raw bytes are no text to show.
        if (pictures.empty()) text = stored.isEmpty() && !pdf ? readText(path) : stored;
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, pictures = std::move(pictures), text, pdf] {
                if (!self || generation != self->generation_) return;
                if (!pictures.empty())
                    self->showPictures(pictures, pdf);
                else if (!text.trimmed().isEmpty())
                    self->showText(text);
                else
                    self->showNothing();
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

void FilePreviewWindow::showNothing() {
    message_->setText(QStringLiteral("Non riesco a mostrare un'anteprima di questo file."));
    stack_->setCurrentWidget(message_);
    shownKind_ = QStringLiteral("niente");
}

void FilePreviewWindow::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Space || (ctrl && event->key() == Qt::Key_Y)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace qxapp
