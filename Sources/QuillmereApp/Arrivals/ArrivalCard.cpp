/*
 * Builds and paints one arrival proposal: the preview, badge and outline are drawn in
 * paintEvent(), while the name, folder and tags are child widgets laid out below the preview. The
 * constructor creates the widgets and ends in fill(), which copies the stored record into them;
 * setRecord(), setRoot() and a palette change run fill() again. The picture takes its own path:
 * requestPicture() runs when a card without one is shown or a visible card gets another file, and
 * its callback stores the image. Keys typed in the name field pass through eventFilter() to a key
 * table that emits the card's signals.
 */
#include "QuillmereApp/Arrivals/ArrivalCard.h"

#include "QuillmereApp/Design/Controls/FlowLayout.h"
#include "QuillmereApp/Design/Controls/Spinner.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Symbols.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Shared/Fmt.h"
#include "QuillmereApp/Shared/KeyActions.h"
#include "QuillmereApp/Shared/ThumbnailCache.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace qxapp {

namespace {

// Asked of the thumbnail cache; drawn to fill the preview, proportions kept.
QSizeF pictureSize(int previewHeight) {
    // The default preview height of 170 asks for 400 by 272.
    return {400, 1.6 * previewHeight};
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// A reason tag: the text on a soft capsule.
class ReasonTag : public QWidget {
public:
    explicit ReasonTag(const QString& text, QWidget* parent = nullptr) : QWidget(parent), text_(text) {
        setFont(Typography::qx(13));
        setAccessibleName(text);
    }
    QSize sizeHint() const override {
        // The 20 extra pixels leave 10 on either side of the text and the 8 leave 4 above and
        // below, because paintEvent() centres the text in the whole widget.
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text_) + 20, metrics.height() + 8};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect());
        p.setPen(Qt::NoPen);
        p.setBrush(Palette::fill());
        // A radius of half the height makes the two ends half circles, whatever the font's height
        // is.
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        p.setPen(Palette::textSecondary());
        p.drawText(r, Qt::AlignCenter, text_);
    }

private:
    QString text_;
};

QPixmap symbol(const QString& name, double size, const QColor& color) {
    return Symbols::pixmap(name, size, color);
}

}  // namespace

// A record without a proposed name is compared with its own name, so it counts as kept.
bool ArrivalCard::keepsName(const qx::FileRecord& record) {
    const QString proposed = q(record.proposedName.value_or(record.name()));
    // Both sides are composed first. An "è" held as one code point and an "e" followed by a
    // combining accent are different strings that look the same, and a raw comparison would
    // announce a rename the user could not see.
    return proposed.normalized(QString::NormalizationForm_C) ==
           q(record.name()).normalized(QString::NormalizationForm_C);
}

QString ArrivalCard::badge(const qx::FileRecord& record) {
    QString word;
    switch (record.kind) {
        // The braces give `extension` its own scope; without them the later cases would jump past
        // its initialisation, which C++ does not allow.
        case qx::FileKind::document: {
            const QString extension = q(record.fileExtension());
            word = extension.isEmpty() ? QStringLiteral("DOCUMENTO") : extension;
            break;
        }
        case qx::FileKind::photo: word = QStringLiteral("FOTO"); break;
        case qx::FileKind::screenshot: word = QStringLiteral("SCREENSHOT"); break;
        case qx::FileKind::other: word = QStringLiteral("FILE"); break;
    }
    return word + QStringLiteral(" · ") + Fmt::fileSize(record.byteSize);
}

QString ArrivalCard::folderTrail(const qx::FileRecord& record, const QString& root) {
    // The helper gets a path one component longer than the folder, so "Casa/Bollette" goes in as
    // "Casa/Bollette/x". A record without a proposed folder goes in as "/x".
    return Fmt::folderTrail(q(record.proposedFolder.value_or("")) + QStringLiteral("/x"), root);
}

namespace {

// The name field takes the name label's place while renaming. It says its height follows the
// width, as the label's does: a layout whose items all lack that answers -1 for the card's
// height, and the card laid out by it collapses to nothing around the field being typed in.
class NameField final : public QLineEdit {
public:
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override { return sizeHint().height(); }
};

}  // namespace

ArrivalCard::ArrivalCard(const qx::FileRecord& record, const QString& root, int previewHeight, QWidget* parent)
    : QWidget(parent), record_(record), root_(root), previewHeight_(previewHeight) {
    setAttribute(Qt::WA_StyledBackground, false);
    // The spinner is a child in no layout, because it floats over the painted preview;
    // resizeEvent() keeps it centred there.
    spinner_ = new Spinner(20, this);
    spinner_->hide();
    auto* details = new QVBoxLayout(this);
    // The preview is painted and not a widget, so the top margin reserves its room: 170 + 14 puts
    // the first label 184 pixels down. paintEvent() uses the same previewHeight_, and the two must
    // stay in step or the text would run over the picture.
    details->setContentsMargins(16, previewHeight_ + 14, 16, 14);
    details->setSpacing(8);

    note_ = new TextLabel(QString(), Typography::footnote(), Palette::Role::textTertiary);
    note_->setMaxLines(1);
    note_->setElideMode(Qt::ElideMiddle);
    details->addWidget(note_);

    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    arrow_ = new QLabel;
    arrow_->setFixedSize(12, 12);
    nameRow->addWidget(arrow_, 0, Qt::AlignVCenter);
    name_ = new TextLabel(QString(), Typography::qx(17, QFont::DemiBold), Palette::Role::text);
    name_->setMaxLines(2);
    // Selectable with the mouse only: the label never takes the keyboard from the queue.
    name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    name_->setFocusPolicy(Qt::NoFocus);
    // An ignored width hint keeps a long name from widening the card; the label takes what the row
    // has left and fitName() cuts the text to that.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    nameRow->addWidget(name_, 1);
    field_ = new NameField;
    field_->setPlaceholderText(QStringLiteral("Nuovo nome"));
    field_->setFont(Typography::qx(17, QFont::DemiBold));
    field_->setFrame(false);
    field_->setTextMargins(8, 4, 8, 4);
    field_->setAccessibleName(QStringLiteral("Nuovo nome"));
    field_->hide();
    // The field and the name label share one row with equal stretch, and setEditing() hides one of
    // them, so the visible one fills the place.
    nameRow->addWidget(field_, 1);
    details->addLayout(nameRow);

    auto* folderRow = new QHBoxLayout;
    folderRow->setSpacing(6);
    folderIcon_ = new QLabel;
    folderIcon_->setFixedSize(15, 15);
    folderRow->addWidget(folderIcon_);
    folder_ = new TextLabel(QString(), Typography::callout(), Palette::Role::textSecondary);
    folder_->setMaxLines(1);
    folder_->setElideMode(Qt::ElideMiddle);
    folder_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    folderRow->addWidget(folder_, 1);
    folderRow->addSpacing(4);
    change_ = new QToolButton;
    change_->setText(QStringLiteral("Cambia"));
    change_->setAutoRaise(true);
    change_->setFocusPolicy(Qt::NoFocus);
    change_->setCursor(Qt::PointingHandCursor);
    change_->setFont(Typography::footnoteSemibold());
    // The tooltip names the key, which belongs to the queue around the card (ArrivalsView).
    change_->setAccessibleName(QStringLiteral("Cambia cartella"));
    folderRow->addWidget(change_);
    details->addLayout(folderRow);
    connect(change_, &QToolButton::clicked, this, &ArrivalCard::changeFolderRequested);

    tagsHost_ = new QWidget;
    tags_ = new FlowLayout(6, tagsHost_);
    details->addSpacing(2);
    details->addWidget(tagsHost_);

    // Return in the field submits here and goes no further: passed on, it would reach the
    // queue and accept the next arrival, which the user has not seen yet. Tab stays in the field.
    // Each answers whatever modifiers are held with it.
    using M = KeyActions::Modifiers;
    fieldKeys_ = new KeyActions(this);
    saveKey_ = fieldKeys_->add({Qt::Key_Return, Qt::Key_Enter}, QStringLiteral("Salva"), M::atLeast,
                               [this] { emit submitted(); });
    fieldKeys_->add({Qt::Key_Escape}, QStringLiteral("Annulla la modifica"), M::atLeast, [this] { emit cancelled(); });
    // The empty action is deliberate in effect: it claims Tab and Shift+Tab, so the field never
    // sees them and the focus does not move.
    fieldKeys_->add({Qt::Key_Tab, Qt::Key_Backtab}, QStringLiteral("Resta nel nome"), M::atLeast, [] {});
    // The filter sees a key before the field does, which lets the table take Return, Escape and
    // Tab ahead of the line edit's own handling.
    field_->installEventFilter(this);
    // The icons are pixmaps already drawn in a colour and the field's style sheet holds colour
    // names as text, so neither follows a new scheme until fill() makes them again.
    connect(&Palette::instance(), &Palette::schemeChanged, this, [this] { fill(); });
    fill();
}

void ArrivalCard::setRoot(const QString& root) {
    root_ = root;
    fill();
}

void ArrivalCard::setRecord(const qx::FileRecord& record) {
    // The path decides whether this is the same file. It has to be compared before record_ is
    // overwritten on the next line.
    const bool sameFile = record.path == record_.path;
    record_ = record;
    // A changed name or folder leaves the picture valid, so it is dropped for another file only.
    // That avoids a flash of the empty preview when just the proposal changes.
    if (!sameFile) picture_.reset();
    fill();
    // A hidden card does not ask for its picture here; showEvent() finds picture_ empty and asks
    // then.
    if (!sameFile && isVisible()) requestPicture();
}

QString ArrivalCard::shownName() const {
    return Fmt::name(record_.proposedName.value_or(record_.name()));
}

// Brings each child widget in line with record_, root_ and the current palette. It can run at any
// time and repeatedly, and it leaves the name field's text and the editing state alone, so a
// palette change does not disturb typing.
void ArrivalCard::fill() {
    const bool keeps = keepsName(record_);
    if (keeps) {
        note_->setStrikeOut(false);
        note_->setFullText(QStringLiteral("Nome invariato · propongo solo la cartella"));
        note_->setAccessibleName(QString());
    } else {
        note_->setStrikeOut(true);
        note_->setFullText(Fmt::name(record_.originalName));
        note_->setAccessibleName(QStringLiteral("Nome attuale: ") + Fmt::name(record_.originalName));
    }
    arrow_->setPixmap(keeps ? symbol(QStringLiteral("checkmark"), 12, Palette::success())
                            : symbol(QStringLiteral("arrow.right"), 12, Palette::accent()));
    // The accessible name carries the full name, since fitName() may shorten the text that is
    // displayed.
    name_->setAccessibleName(QStringLiteral("Nome proposto: ") + shownName());
    fitName();

    QPalette fieldPalette = field_->palette();
    fieldPalette.setColor(QPalette::Base, Palette::accentContainer());
    fieldPalette.setColor(QPalette::Text, Palette::text());
    fieldPalette.setColor(QPalette::PlaceholderText, Palette::textTertiary());
    field_->setPalette(fieldPalette);
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border-radius: 8px; }")
                              .arg(Palette::accentContainer().name(), Palette::text().name()));

    folderIcon_->setPixmap(symbol(QStringLiteral("folder"), 15, Palette::textSecondary()));
    const QString trail = folderTrail(record_, root_);
    folder_->setFullText(trail);
    folder_->setAccessibleName(QStringLiteral("Cartella: ") + trail);
    QPalette changePalette = change_->palette();
    changePalette.setColor(QPalette::ButtonText, Palette::accent());
    change_->setPalette(changePalette);

    // takeAt() hands the layout item to the caller but not the widget in it, so both are disposed
    // of here. The widget is hidden at once and deleted later, so old tags do not show beside the
    // new ones until the event loop runs. The loop ends when takeAt() returns null on the empty
    // layout.
    while (QLayoutItem* item = tags_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // Tags are told apart by position: two identical reasons show twice.
    for (const auto& reason : record_.reasons) tags_->addWidget(new ReasonTag(q(reason), tagsHost_));
    tagsHost_->setVisible(!record_.reasons.empty());
    // Other reasons can wrap onto more or fewer lines and change the card's height, so the
    // surrounding layout is told to ask again. update() is needed too, because the badge is
    // painted from the record.
    updateGeometry();
    update();
}

// Two lines at most, cut in the middle: a file name keeps its start and its extension.
void ArrivalCard::fitName() {
    // A label of 50 pixels or less is taken as not laid out yet, and the width is estimated from
    // the card: 32 for the side margins and 20 for the arrow with its gap. A card 488 wide gives
    // 436; the estimate never drops below 100.
    const int width = name_->width() > 50 ? name_->width() : std::max(100, this->width() - 32 - 20);
    const QFontMetrics metrics(name_->font());
    QString text = shownName();
    // Two lines hold about twice the width, less some slack because a line rarely breaks exactly
    // at its edge. With a width of 436 and an average character of 9, text wider than 854 is cut
    // down to 836.
    if (metrics.horizontalAdvance(text) > width * 2 - metrics.averageCharWidth() * 2)
        text = metrics.elidedText(text, Qt::ElideMiddle, width * 2 - metrics.averageCharWidth() * 4);
    name_->setFullText(text);
}

void ArrivalCard::setEditing(bool editing, const QString& name) {
    editing_ = editing;
    if (editing) {
        field_->setText(name);
        name_->hide();
        field_->show();
        // The field is shown before it gets the focus, as a hidden widget cannot hold it.
        // Selecting everything lets the first typed character replace the proposal.
        field_->setFocus(Qt::OtherFocusReason);
        field_->selectAll();
    } else {
        field_->hide();
        name_->show();
    }
}

bool ArrivalCard::eventFilter(QObject* watched, QEvent* event) {
    // Returning true stops the event here, so a key the table handled reaches neither the field
    // nor the widgets around the card.
    if (watched == field_ && event->type() == QEvent::KeyPress && fieldKeys_->trigger(static_cast<QKeyEvent*>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}

int ArrivalCard::heightForWidth(int width) const {
    const int height = layout()->totalHeightForWidth(width);
    // Qt reports -1 when nothing in the layout ties its height to the width; the plain size hint
    // stands in then, as a negative height would collapse the card.
    return height >= 0 ? height : layout()->totalSizeHint().height();
}

QSize ArrivalCard::sizeHint() const {
    return {488, heightForWidth(488)};
}

void ArrivalCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    spinner_->move((width() - spinner_->width()) / 2, (previewHeight_ - spinner_->height()) / 2);
    fitName();
}

void ArrivalCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A picture that is present but null also counts as an answer, so showing the card again does
    // not repeat a request that brought no image.
    if (!picture_) requestPicture();
}

void ArrivalCard::requestPicture() {
    const QString path = q(record_.path);
    const QSizeF size = pictureSize(previewHeight_);
    // A cached picture is shown at once, without a spinner. The request below is made in either
    // case.
    if (auto known = ThumbnailCache::shared().peek(path, size)) {
        picture_ = known->image;
        pictureIsIcon_ = known->isIcon;
        update();
    }
    spinner_->setVisible(!picture_);
    ThumbnailCache::shared().request(path, size, this, [this, path](const Thumbnail& thumbnail) {
        // The card may have moved on to another file while the picture was being made; a late
        // answer for the old path is dropped, or it would appear under the wrong name.
        if (path != q(record_.path)) return;
        picture_ = thumbnail.image;
        pictureIsIcon_ = thumbnail.isIcon;
        spinner_->hide();
        update();
    });
}

void ArrivalCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel outline on whole pixels, and the larger inset at the
    // bottom leaves a row for the shadow.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
    QPainterPath shape;
    shape.addRoundedRect(card, cornerRadius, cornerRadius);

    // The soft shadow: one pixel down, 6 % black.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 15));
    p.drawPath(shape.translated(0, 1));
    p.setBrush(Palette::surface());
    p.drawPath(shape);

    p.save();
    p.setClipPath(shape);
    const QRectF preview(card.left(), card.top(), card.width(), previewHeight_);
    p.fillRect(preview, Palette::fill());
    if (picture_ && !picture_->isNull() && pictureIsIcon_) {
        // A file-type icon stays at its own size, centred: stretched it would only blur.
        const QSizeF side(72, 72);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(preview.center() - QPointF(side.width() / 2, side.height() / 2), side), *picture_);
    } else if (picture_ && !picture_->isNull()) {
        const QSizeF image = picture_->deviceIndependentSize();
        // The larger ratio makes the picture cover the preview. For a preview of 487 by 170 and an
        // image of 400 by 272 the ratios are 1.2175 and 0.625, so it is drawn 487 by about 331 and
        // some 80 pixels are cut off above and below.
        const double scale = std::max(preview.width() / image.width(), preview.height() / image.height());
        const QSizeF drawn = image * scale;
        const QRectF target(preview.center().x() - drawn.width() / 2, preview.center().y() - drawn.height() / 2,
                            drawn.width(), drawn.height());
        // Intersecting keeps the card's rounded corners in force; replacing the clip would let the
        // picture paint over them.
        p.setClipRect(preview, Qt::IntersectClip);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, *picture_);
    }
    // The clip ends here, so the outline drawn last is not cut to the inner half of its width.
    p.restore();

    // The badge in the preview's bottom-left corner, in the category's colours.
    const Palette::Family family = Palette::family(record_.category);
    QFont badgeFont = Typography::qx(13, QFont::Bold);
    p.setFont(badgeFont);
    const QFontMetricsF metrics(badgeFont);
    const QString text = badge(record_);
    const QSizeF badgeSize(metrics.horizontalAdvance(text) + 16, metrics.height() + 6);
    const QRectF badgeRect(card.left() + 10, card.top() + previewHeight_ - 10 - badgeSize.height(), badgeSize.width(),
                           badgeSize.height());
    p.setPen(Qt::NoPen);
    p.setBrush(family.base);
    p.drawRoundedRect(badgeRect, 6, 6);
    p.setPen(family.onBase);
    p.drawText(badgeRect, Qt::AlignCenter, text);

    p.setPen(QPen(Palette::outline(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

}  // namespace qxapp
