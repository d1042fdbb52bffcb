// The preview window over real and broken files: pictures, PDF pages, stored text, nothing.
#include "QuillmereApp/QuickSearch/FilePreviewWindow.h"

#include "Support/AppTestEnvironment.h"
#include "Support/HostileFiles.h"

#include "QXReader/ReaderPool.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QTest>

using namespace qxapp;
using namespace qxtest;

namespace {

// Checks the preview window both through render(), which turns a file into page images or a
// refusal, and through the window itself, which gets its answer later and reports what it shows as
// a short word. Files are written into the test's home and wrapped in records that may carry
// stored text. Since the answer arrives through the event loop, the tests spin until the shown
// kind is no longer empty before they judge it. The cases run from ordinary pictures and pages to
// a damaged PDF, a missing file and a pipe.
class FilePreviewTest : public AppTest {
protected:
    qx::FileRecord record(const std::string& path, const std::string& text = {}) {
        // The kind is document even for pictures, so a picture shown as «immagine» proves that the
        // window does not go by the record's kind.
        auto r = qx::FileRecord::make(path, path, qx::FileRecord::Status::indexed, qx::FileKind::document,
                                      qx::FileCategory::documents);
        r.text = text;
        return r;
    }
    QString shown(FilePreviewWindow& window, const qx::FileRecord& file) {
        window.showFile(file);
        // This relies on showFile() blanking the previous kind at once. If the old word stayed,
        // the wait would end immediately and a reused window would report the file before.
        EXPECT_TRUE(spinUntil([&] { return !window.shownKind().isEmpty(); }));
        return window.shownKind();
    }
};

TEST_F(FilePreviewTest, ShowsPicturesPdfPagesTextOrSaysItCannot) {
    const std::string picture = inHome("foto.png");
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(QString::fromStdString(picture)));

    const std::string pdf = inHome("due-pagine.pdf");
    {
        QPdfWriter writer(QString::fromStdString(pdf));
        // Declared after the writer and so destroyed before it: leaving the block ends the
        // painting and completes the PDF, which has to happen before anything reads the file.
        QPainter painter(&writer);
        painter.drawText(100, 100, QStringLiteral("Prima pagina"));
        writer.newPage();
        painter.drawText(100, 100, QStringLiteral("Seconda pagina"));
    }
    const std::string broken = inHome("rotto.pdf");
    // The header is that of a PDF but no document follows, so the file gets past a look at its
    // first bytes and fails when it is opened.
    writeFile(broken, "%PDF-1.7 questo non è un pdf");
    const std::string notes = inHome("appunti.txt");
    writeFile(notes, "Comprare il pane");

    EXPECT_EQ(FilePreviewWindow::render(QString::fromStdString(picture), 860).images.size(), 1u);
    EXPECT_EQ(FilePreviewWindow::render(QString::fromStdString(pdf), 860).images.size(), 2u) << "every page, in order";
    const auto refused = FilePreviewWindow::render(QString::fromStdString(broken), 860);
    EXPECT_TRUE(refused.images.empty());
    EXPECT_FALSE(refused.refusal.isEmpty()) << "says why, in Italian";
    EXPECT_TRUE(FilePreviewWindow::render(QString::fromStdString(notes), 860).refusal.isEmpty()) << "text is no picture";

    FilePreviewWindow window;
    EXPECT_EQ(shown(window, record(picture)), QStringLiteral("immagine"));
    EXPECT_EQ(shown(window, record(pdf)), QStringLiteral("pdf"));
    EXPECT_EQ(shown(window, record(broken, "Il testo letto")), QStringLiteral("testo")) << "the stored text stands in";
    EXPECT_EQ(shown(window, record(broken)), QStringLiteral("niente"));
    // This record carries no stored text, so the words have to come from the file itself.
    EXPECT_EQ(shown(window, record(notes)), QStringLiteral("testo"));
    EXPECT_EQ(shown(window, record(inHome("sparito.jpg"))), QStringLiteral("niente"));

    // The keys that open it close it.
    for (auto key : {Qt::Key_Escape, Qt::Key_Space}) {
        window.show();
        QTest::keyClick(&window, key);
        EXPECT_FALSE(window.isVisible());
    }
    window.show();
    QTest::keyClick(&window, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_FALSE(window.isVisible());
}

// A PDF that would take gigabytes to draw is drawn by a helper under its limits, which stops
// it; the window says so in Italian, and this process never decodes a byte of it.
TEST_F(FilePreviewTest, AHostilePdfEndsWithinTheLimitsAndTheWindowSaysSo) {
    const std::string nested = inHome("annidato.pdf");
    writeFile(nested, qxtest::nestedStatesPdf(2'000'000));
    // A pipe with a picture's name: opening it for reading with no writer at the other end would
    // normally block.
    const std::string pipe = inHome("tubo.jpg");
    ASSERT_TRUE(qxtest::makeFifo(pipe));
    FilePreviewWindow window;
    window.showFile(record(nested));
    // Waits longer than shown() does, because the helper first has to run into its limits before
    // any answer comes.
    ASSERT_TRUE(spinUntil([&] { return !window.shownKind().isEmpty(); }, std::chrono::seconds(40)));
    EXPECT_EQ(window.shownKind(), QStringLiteral("niente"));
    QString texts;
    // Gathers the text of all the labels, so the check does not care which of them carries the
    // message.
    for (const QLabel* label : window.findChildren<QLabel*>()) texts += label->text() + u'\n';
    EXPECT_TRUE(texts.contains(QString::fromUtf8(qx::ReaderPool::kLimitMessage))) << texts.toStdString();
    EXPECT_EQ(shown(window, record(pipe)), QStringLiteral("niente")) << "a pipe is never opened for reading";
}

TEST_F(FilePreviewTest, ALateAnswerForAnEarlierFileIsDropped) {
    const std::string first = inHome("prima.png");
    const std::string second = inHome("seconda.txt");
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(first)));
    writeFile(second, "testo");
    FilePreviewWindow window;
    window.showFile(record(first));
    // Called before the event loop has run, so the picture's answer is still outstanding when the
    // second file takes over.
    window.showFile(record(second));
    EXPECT_TRUE(spinUntil([&] { return !window.shownKind().isEmpty(); }));
    // Leaves time for the picture's late answer; if it were accepted, the kind would turn into
    // «immagine».
    drainEvents();
    EXPECT_EQ(window.path(), QString::fromStdString(second));
    EXPECT_EQ(window.shownKind(), QStringLiteral("testo"));
}

}  // namespace
