/*
 * Turns live views of the application into PNG pictures, first in the light scheme and then in the
 * dark one. A zero-delay timer starts the run, which waits for the engine and a sample search
 * before anything is drawn. Each picture then takes the same path: render() sets the scheme, its
 * callback builds a fresh view, draw() lays it out and paints it into an image, and desktop() may
 * put that image on a backdrop. The palette's scheme is global state, so it is saved before the
 * pictures and restored after them.
 */
#include "QuillmereApp/App/Snapshots.h"

#include "QuillmereApp/App/PageFactory.h"
#include "QuillmereApp/App/QuillmereApp.h"
#include "QuillmereApp/App/ShellPanels.h"
#include "QuillmereApp/Main/MainWindow.h"
#include "QuillmereApp/Model/AppModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace qxapp {

namespace {

struct Scheme {
    ColorScheme scheme;
    const char* suffix;
};
constexpr Scheme schemes[] = {{ColorScheme::light, "chiaro"}, {ColorScheme::dark, "scuro"}};
// runIfRequested() picks these by index, so reordering the entries would save a view under another
// view's name.
constexpr const char* prefixes[] = {"1-ricerca-", "2-arrivi-", "3-finestra-", "4-primo-avvio-", "5-avviso-"};

// Keeps the event loop turning for at least `ms` milliseconds while the caller waits. The body
// runs before the time is tested, so even 0 gives one pass.
void runEventsFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents() leaves deleteLater() requests pending when called in a loop like this,
        // so they are delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The short sleep keeps the wait from using a whole processor core.
        if (clock.elapsed() < ms) QThread::msleep(5);
    } while (clock.elapsed() < ms);
}

// A view at the size it asks for, never larger than the canvas.
std::function<QSize(QWidget*)> ownSize(QSize limit) {
    return [limit](QWidget* view) {
        // The largest of the hint and the two minimums is taken, so a small hint cannot squeeze
        // the view below its minimum.
        QSize hint = view->sizeHint().expandedTo(view->minimumSizeHint()).expandedTo(view->minimumSize());
        // Wrapped text may need more height than the hint says. A view 600 wide that needs 900 of
        // height becomes 600 × 900 here, and the 1280 × 800 canvas then cuts it to 600 × 800.
        if (view->hasHeightForWidth() && hint.width() > 0)
            hint.setHeight(std::max(hint.height(), view->heightForWidth(hint.width())));
        if (!hint.isValid()) hint = limit;
        return hint.boundedTo(view->maximumSize()).boundedTo(limit);
    };
}

}  // namespace

QStringList Snapshots::fileNames() {
    QStringList names;
    // The scheme is the outer loop, as in runIfRequested(): "1-ricerca-chiaro.png" to
    // "5-avviso-chiaro.png" come first, then the same five with "scuro".
    for (const Scheme& scheme : schemes) {
        for (const char* prefix : prefixes)
            names << QString::fromLatin1(prefix) + QLatin1String(scheme.suffix) + QStringLiteral(".png");
    }
    return names;
}

QImage Snapshots::draw(QWidget* view, QSize size, int settle) {
    return draw(
        view, [size](QWidget*) { return size; }, settle);
}

QImage Snapshots::draw(QWidget* view, const std::function<QSize(QWidget*)>& size, int settle, const QColor& backing) {
    // With this attribute show() still polishes the view and sends its show events, but no window
    // appears. It must be set before show().
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->resize(size(view));
    view->show();
    // Activating the layout places the children now instead of at a later layout event.
    if (view->layout()) view->layout()->activate();
    runEventsFor(settle);
    // What arrived meanwhile (folders found, thumbnails, results) may want more room.
    const QSize final = size(view);
    view->resize(final);
    if (view->layout()) view->layout()->activate();
    // The second size may set off more layout and loading, so events get another short turn before
    // painting.
    runEventsFor(50);
    // The picture has the asked size even when the view insists on another.
    QImage image(final, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it must be filled before a view that may not
    // cover it is painted.
    image.fill(backing);
    view->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    view->hide();
    return image;
}

QImage Snapshots::desktop(Qt::Alignment alignment, const QImage& content, double cornerRadius, bool shadow,
                          QSize canvasSize, QMargins padding) {
    // Only AlignRight and AlignTop are looked at; with any other flag the content is centred on
    // that axis.
    QImage picture(canvasSize, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient backdrop(QPointF(0, 0), QPointF(canvasSize.width(), canvasSize.height()));
    backdrop.setColorAt(0, Palette::background());
    backdrop.setColorAt(1, Palette::outline());
    painter.fillRect(picture.rect(), backdrop);

    // The padding narrows the area the content is placed in, not the backdrop. Margins of 36 at
    // the top and 96 at the right leave columns 0 to 1183 and rows 36 to 799 of a 1280 × 800
    // canvas.
    const QRect area = QRect(QPoint(0, 0), canvasSize).marginsRemoved(padding);
    QRect place(QPoint(0, 0), content.size());
    // QRect::right() is the last column inside the rectangle, so right-aligned content ends at
    // column 1183 in that case. Centred content 1160 wide on a bare canvas starts at (1280 - 1160)
    // / 2 = 60.
    if (alignment & Qt::AlignRight)
        place.moveRight(area.right());
    else
        place.moveLeft(area.left() + (area.width() - place.width()) / 2);
    if (alignment & Qt::AlignTop)
        place.moveTop(area.top());
    else
        place.moveTop(area.top() + (area.height() - place.height()) / 2);

    QPainterPath shape;
    shape.addRoundedRect(QRectF(place), cornerRadius, cornerRadius);
    if (shadow) {
        // Black at 25 %, radius 24, 10 down: a soft edge made of widening, fading outlines.
        constexpr int radius = 24;
        painter.setPen(Qt::NoPen);
        // Twelve outlines are filled from the widest inwards, and they overlap, so the shadow
        // darkens towards the content. The alpha of a single outline is 0 at step 24, 2 at step 12
        // and 4 at step 2.
        for (int step = radius; step > 0; step -= 2) {
            QPainterPath ring;
            const QRectF grown = QRectF(place).translated(0, 10).adjusted(-step, -step, step, step);
            ring.addRoundedRect(grown, cornerRadius + step, cornerRadius + step);
            const double strength = 0.25 * (1.0 - double(step) / radius);
            painter.fillPath(ring, QColor(0, 0, 0, int(255 * strength / (radius / 2.0))));
        }
    }
    painter.save();
    // The clip rounds the corners of the content; a radius of 0 leaves a plain rectangle.
    painter.setClipPath(shape);
    painter.drawImage(place.topLeft(), content);
    painter.restore();
    return picture;
}

bool Snapshots::render(const std::function<QImage()>& drawPicture, ColorScheme scheme, const QString& file) {
    // The scheme is set before the callback runs, because the views are built and read their
    // colours inside it. It stays set afterwards, so the caller has to restore it.
    Palette::setScheme(scheme);
    const QImage image = drawPicture();
    if (image.isNull()) return false;
    return image.save(file, "PNG");
}

void Snapshots::runIfRequested(QuillmereApp& quillmere) {
    const auto& folderArgument = quillmere.shell().options().snapshotsFolder;
    if (!folderArgument) return;
    // A relative folder is resolved against the working directory at the time of the call, not
    // when the timer fires.
    const QString folder = QDir::current().absoluteFilePath(*folderArgument);
    QDir().mkpath(folder);

    QPointer<QuillmereApp> owner(&quillmere);
    // main() calls this before exec(), so the work starts once the event loop is running.
    QTimer::singleShot(0, &quillmere, [owner, folder] {
        if (!owner) return;
        // The pictures show the settled answer: the one from the search cache, not the library's
        // early answer while the cache loads. Until the cache is loaded and the search has
        // answered, at most searchWaitMs.
        QElapsedTimer waited;
        // One clock covers both waits. If loading takes 6000 ms, the search has about 2000 ms left
        // of the 8000, including the fixed 300 ms below.
        waited.start();
        AppModel& app = owner->shell().app();
        while (!app.engine().loaded() && waited.elapsed() < searchWaitMs) runEventsFor(50);
        QObject* search = ShellPanels::searchModel(app, QStringLiteral("fattura google aprile 2023"));
        runEventsFor(300);
        while (ShellPanels::isSearching(search) && waited.elapsed() < searchWaitMs) runEventsFor(50);

        AppModel& model = owner->shell().app();
        const ColorScheme before = Palette::scheme();
        for (const Scheme& scheme : schemes) {
            auto path = [&](const char* prefix) {
                return QDir(folder).filePath(QString::fromLatin1(prefix) + QLatin1String(scheme.suffix) +
                                             QStringLiteral(".png"));
            };
            // The result of render() is ignored here and below, so one failed picture does not
            // stop the others.
            render(
                [&] {
                    std::unique_ptr<QWidget> card(ShellPanels::quickSearchView(search, model));
                    // A null image makes render() return false before it writes a file.
                    if (!card) return QImage();
                    return desktop(Qt::AlignCenter, draw(card.get(), ownSize(canvas)), 0, false);
                },
                scheme.scheme, path(prefixes[0]));
            render(
                [&] {
                    std::unique_ptr<QWidget> queue(ShellPanels::arrivals(model, true));
                    // Palette::surface() is read inside the callback, so it belongs to the scheme
                    // being drawn.
                    const QImage content = draw(queue.get(), ownSize(canvas), settleMs, Palette::surface());
                    return desktop(Qt::AlignTop | Qt::AlignRight, content, 24, true, canvas, QMargins(0, 36, 96, 0));
                },
                scheme.scheme, path(prefixes[1]));
            render(
                [&] {
                    // The window lives only as long as the callback, so the dark picture gets a
                    // new one built under the dark scheme.
                    auto window = std::make_unique<MainWindow>(model, PageFactory::make);
                    return desktop(Qt::AlignCenter,
                                   draw(window.get(), QSize(QuillmereApp::mainWidth, QuillmereApp::mainHeight)), 12,
                                   false);
                },
                scheme.scheme, path(prefixes[2]));
            render(
                [&] {
                    std::unique_ptr<QWidget> onboarding(ShellPanels::onboarding(model, [] {}));
                    // The onboarding gets twice the usual settling time, 800 ms.
                    return desktop(Qt::AlignCenter,
                                   draw(onboarding.get(), ownSize(canvas), 2 * settleMs, Palette::surface()), 28,
                                   false);
                },
                scheme.scheme, path(prefixes[3]));
            render(
                [&] {
                    Toast sample;
                    sample.title = QStringLiteral("12 file sistemati");
                    sample.detail = QStringLiteral("Download, oggi alle 18:02");
                    sample.batch = qx::Uuid::random();
                    std::unique_ptr<QWidget> toast(ShellPanels::toastView(sample));
                    // With no desktop and the default transparent backing, whatever the toast
                    // leaves unpainted stays transparent in the PNG.
                    return draw(toast.get(), toastCanvas);
                },
                scheme.scheme, path(prefixes[4]));
        }
        Palette::setScheme(before);
        owner->quit();
    });
}

}  // namespace qxapp
