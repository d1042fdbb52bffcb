/*
 * Builds both onboarding steps up front in a stacked widget and moves between them by changing
 * step_ and the stack's index together. The first show starts the folder scan; its answer fills
 * choices_, from which the folder rows, the readability list and the stored search folders are all
 * derived. Ticks flow from a row through choose() into choices_ and back to the button, whose
 * enabled state follows canContinue(). The model status is a separate path: each modelStateChanged
 * signal rebuilds the left part of the bottom bar. Code that changes step_, the scanning flag or
 * the ticks must call refreshButton() afterwards.
 */
#include "QuillmereApp/Onboarding/OnboardingView.h"

#include "QuillmereApp/Design/Controls/AppIconView.h"
#include "QuillmereApp/Design/Controls/ChordEdit.h"
#include "QuillmereApp/Design/Controls/ClearScrollArea.h"
#include "QuillmereApp/Design/Controls/Divider.h"
#include "QuillmereApp/Design/Controls/PillButton.h"
#include "QuillmereApp/Design/Controls/ProgressLine.h"
#include "QuillmereApp/Design/Controls/Spinner.h"
#include "QuillmereApp/Design/Controls/SymbolLabel.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Model/AppModel.h"
#include "QuillmereApp/Onboarding/FolderRow.h"
#include "QuillmereApp/Shared/ClearLayout.h"
#include "QuillmereApp/Shared/Fmt.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequenceEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace qxapp {

namespace {

// Two capsules: the current step's wide and in the accent colour.
class StepDots final : public QWidget {
public:
    // The step is held by reference, not copied: the owner changes its own int and calls update(),
    // and the next painting shows it. The int must therefore outlive any painting of this widget.
    explicit StepDots(const int& step, QWidget* parent) : QWidget(parent), step_(step) {
        // One wide capsule, the gap and one narrow capsule: 30 px in both steps, since exactly one
        // of the two is wide.
        setFixedSize(18 + 6 + 6, 6);
        Palette::repaintOnChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        double x = 0;
        // In step 1 the capsules cover 0 to 18 and 24 to 30; in step 2 they cover 0 to 6 and 12 to
        // 30.
        for (int dot = 1; dot <= 2; ++dot) {
            const bool current = dot == step_;
            const double width = current ? 18 : 6;
            p.setBrush(current ? Palette::accent() : Palette::outline());
            p.drawRoundedRect(QRectF(x, 0, width, 6), 3, 3);
            x += width + 6;
        }
        // Set while painting so that the spoken step follows the same reference as the drawn one.
        setAccessibleName(QStringLiteral("Passo %1 di 2").arg(step_));
    }

private:
    const int& step_;
};

// A soft rounded panel in the secondary surface colour.
class SoftPanel final : public QWidget {
public:
    SoftPanel(double radius, QWidget* parent) : QWidget(parent), radius_(radius) { Palette::repaintOnChange(this); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), radius_, radius_);
        p.fillPath(shape, Palette::surfaceAlt());
    }

private:
    double radius_;
};

// Bounds of the folder list in pixels. The lower one matters only when a height limit makes
// fitFolderList() shrink the list; a list with fewer rows may be shorter than that.
constexpr int maxListHeight = 330;
constexpr int minListHeight = 150;

}  // namespace

// This and the other static functions that only forward keep the rules in OnboardingChoices, where
// they can be tested without a window.
QStringList OnboardingView::defaultNames() {
    return OnboardingChoices::defaultNames();
}

// The build functions fill in the member pointers, so they must all have run before the two
// refresh calls at the end: refreshModelStatus() needs the bottom bar's status layout, and
// refreshButton() needs the main button and the dots.
OnboardingView::OnboardingView(AppModel& app, Scanner scanner, QWidget* parent)
    : QWidget(parent), app_(app), scanner_(std::move(scanner)) {
    setWindowTitle(QStringLiteral("Benvenuto in Quillmere"));
    setFixedWidth(contentWidth);
    Palette::repaintOnChange(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The view takes its size from the layout's size hint, so it grows and shrinks with the folder
    // list and cannot be resized by hand.
    column->setSizeConstraint(QLayout::SetFixedSize);
    auto* main = new QHBoxLayout();
    main->setContentsMargins(40, 36, 40, 28);
    main->setSpacing(40);
    steps_ = new QStackedWidget(this);
    // The order fixes the stack's indexes: step 1 is page 0 and step 2 is page 1, which next()
    // relies on.
    steps_->addWidget(buildFoldersStep());
    steps_->addWidget(buildPermissionsStep());
    // What is left of the 900 px after both side margins (80), the gap (40) and the promises panel
    // (360): 420 px.
    steps_->setFixedWidth(contentWidth - 80 - 40 - 360);
    main->addWidget(steps_, 1, Qt::AlignTop);
    main->addWidget(buildPromises(), 0, Qt::AlignTop);
    column->addLayout(main);
    column->addWidget(buildBottomBar());

    // Connected before the first refresh; that refresh shows the state the model is already in,
    // for which no signal will come.
    connect(&app_, &AppModel::modelStateChanged, this, &OnboardingView::refreshModelStatus);
    refreshModelStatus();
    refreshButton();
}

// --- step 1 ---

QWidget* OnboardingView::buildFoldersStep() {
    auto* step = new QWidget(this);
    auto* column = new QVBoxLayout(step);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(new AppIconView(56, step));
    auto* titles = new QVBoxLayout();
    titles->setSpacing(6);
    auto* title = new TextLabel(QStringLiteral("Dove sono i tuoi file?"), Typography::qx(30, QFont::Bold),
                                Palette::Role::text, step);
    title->setAccessibleDescription(QStringLiteral("intestazione"));
    titles->addWidget(title);
    subtitle_ = new TextLabel(QStringLiteral("Conto documenti e foto nelle tue cartelle: nessun file viene aperto."),
                              Typography::body(), Palette::Role::textSecondary, step);
    titles->addWidget(subtitle_);
    column->addLayout(titles);

    // Holds the place of the list while the folders are counted; scanned() hides it and shows
    // listArea_ instead.
    scanningRow_ = new QWidget(step);
    scanningRow_->setMinimumHeight(120);
    auto* scanningLayout = new QHBoxLayout(scanningRow_);
    scanningLayout->setSpacing(10);
    scanningLayout->addStretch(1);
    scanningLayout->addWidget(new Spinner(16, scanningRow_));
    scanningLayout->addWidget(new TextLabel(QStringLiteral("Guardo dove sono documenti e foto…"), Typography::callout(),
                                            Palette::Role::textSecondary, scanningRow_));
    scanningLayout->addStretch(1);
    column->addWidget(scanningRow_);

    listArea_ = new QWidget(step);
    auto* listColumn = new QVBoxLayout(listArea_);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(10);
    auto* scroll = new ClearScrollArea(listArea_);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // fitFolderList() finds the scroll area by this name, so the two must change together.
    scroll->setObjectName(QStringLiteral("folderScroll"));
    auto* rows = new QWidget(scroll);
    folderList_ = new QVBoxLayout(rows);
    folderList_->setContentsMargins(0, 0, 4, 0);
    folderList_->setSpacing(6);
    scroll->setWidget(rows);
    listColumn->addWidget(scroll);
    auto* add = new QPushButton(QStringLiteral("+ Aggiungi un'altra cartella"), listArea_);
    add->setFlat(true);
    add->setCursor(Qt::PointingHandCursor);
    add->setFont(Typography::callout());
    // A style sheet holds the colour as fixed text and does not follow the palette, so it is
    // written again on every scheme change. With the button as the connection's context, the link
    // ends when the button is destroyed.
    auto colourAdd = [add] {
        add->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; "
                                          "text-align: left; padding: 0; }")
                               .arg(Palette::accent().name()));
    };
    colourAdd();
    connect(&Palette::instance(), &Palette::schemeChanged, add, colourAdd);
    connect(add, &QPushButton::clicked, this, &OnboardingView::pickFolder);
    listColumn->addWidget(add, 0, Qt::AlignLeft);
    // Hidden until the scan answers. Folders added before then wait in choices_ without a row.
    listArea_->setVisible(false);
    column->addWidget(listArea_);
    column->addStretch(1);
    return step;
}

// The scan starts only on the first show, but in step 2 the readability of the folders is checked
// on every show, since access may have been granted while the view was hidden.
void OnboardingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    startScan();
    if (step_ == 2) rebuildReadableList();
}

// The folders are looked for once per view: a second show keeps the list and the ticks.
void OnboardingView::startScan() {
    if (scanStarted_) return;
    // Set before the scanner is called, so that another show while the answer is pending starts no
    // second scan.
    scanStarted_ = true;
    // The answer may come after the view has been destroyed; the guarded pointer is then null and
    // the result is dropped.
    QPointer<OnboardingView> self(this);
    scanner_(this, [self](std::vector<FolderScanner::Found> found) {
        if (self) self->scanned(std::move(found));
    });
}

void OnboardingView::scanned(std::vector<FolderScanner::Found> found) {
    // The choices are filled and scanning_ is cleared before the rows and the button are
    // refreshed: the rows are made from choices_, and canContinue() refuses step 1 while scanning_
    // is set.
    choices_.setFound(found);
    scanning_ = false;
    subtitle_->setFullText(
        QStringLiteral("Ho segnato le cartelle con più documenti e foto. Togli o aggiungi quelle "
                       "che vuoi: potrai cambiarle quando vuoi."));
    scanningRow_->setVisible(false);
    listArea_->setVisible(true);
    rebuildFolderList();
    refreshButton();
}

QString OnboardingView::summary(const FolderScanner::Found& found) {
    return OnboardingChoices::summary(found);
}

// Makes every row anew from choices_ rather than patching the list, and adds up their heights so
// that the scroll area can be fitted without waiting for a layout pass.
void OnboardingView::rebuildFolderList() {
    clearLayout(folderList_);
    int rowsHeight = 0;
    for (const auto& choice : choices_.folders()) {
        // A folder the user added has no counts unless the walk found it too; its row then gets an
        // empty summary.
        const FolderScanner::Found* known = choices_.found(choice.path);
        auto* row = new FolderRow(choice, known ? summary(*known) : QString());
        // The id is copied into the handler because choice refers to a list element that a later
        // scan result or addition can move.
        connect(row, &QAbstractButton::toggled, this, [this, id = choice.id](bool on) { choose(id, on); });
        folderList_->addWidget(row);
        // Spacing is counted from the second row on: three rows of 52 px with 6 px between them
        // make 52 + 58 + 58 = 168.
        rowsHeight += row->sizeHint().height() + (rowsHeight > 0 ? folderList_->spacing() : 0);
    }
    folderList_->addStretch(1);
    fitFolderList(rowsHeight);
}

// May be called before or after the scan: the last known height of the rows is fitted to the new
// limit, and later rebuilds use that limit too.
void OnboardingView::setHeightLimit(int height) {
    heightLimit_ = height;
    fitFolderList(rowsHeight_);
}

void OnboardingView::fitFolderList(int rowsHeight) {
    rowsHeight_ = rowsHeight;
    auto* scroll = findChild<QScrollArea*>(QStringLiteral("folderScroll"));
    if (!scroll) return;
    // As tall as the rows, up to 330 px; more rows scroll. On a short screen the list gives up
    // what the whole view has too much, keeping at least about three rows.
    int height = std::min(rowsHeight, maxListHeight);
    // The wished height is set first and the layout activated, so that sizeHint() measures the
    // whole view with that list in it. The excess over the limit is then taken from the list
    // alone.
    scroll->setFixedHeight(height);
    layout()->activate();
    const int over = sizeHint().height() - heightLimit_;
    // With 400 px of rows the list starts at 330. If the view is 100 px too tall it drops to 230;
    // if 250 px too tall it stops at 150, not 80. A list of 110 px stays at 110, because the floor
    // is never more than the list's own height. Without a limit set, the excess is negative and
    // nothing shrinks.
    if (over > 0) scroll->setFixedHeight(std::max(std::min(height, minListHeight), height - over));
}

// Serves both a click on a row and a direct call. After a click the row already shows the new
// state; after a direct call the matching row is brought into line here.
void OnboardingView::choose(const QString& id, bool selected) {
    choices_.choose(id, selected);
    for (int i = 0; i < folderList_->count(); ++i) {
        // The stretch at the end of the list has no widget; the cast then gives null and the item
        // is skipped.
        auto* row = qobject_cast<FolderRow*>(folderList_->itemAt(i)->widget());
        if (row && row->folderID() == id && row->isChecked() != selected) {
            // Without the blocker, setChecked() would emit toggled and enter choose() again.
            QSignalBlocker block(row);
            row->setChecked(selected);
        }
    }
    refreshButton();
}

void OnboardingView::pickFolder() {
    // In test mode the dialog opens in the practice folder instead of the user's home.
    const QString start = app_.settings().testMode() ? AppSettings::practiceFolder() : QDir::homePath();
    const QString path = QFileDialog::getExistingDirectory(this, QStringLiteral("Scegli una cartella"), start);
    // The dialog returns an empty path when it is cancelled.
    if (!path.isEmpty()) addFolder(path);
}

void OnboardingView::addFolder(const QString& path) {
    if (!choices_.add(path)) return;
    // While the scan runs only choices_ is changed: setFound() keeps the added folder, and
    // scanned() then builds its row with the others.
    if (!scanning_) rebuildFolderList();
    refreshButton();
}

// Step 2 can always be left, even with folders that are not readable yet. Step 1 needs the scan
// finished and at least one folder ticked, so unticking the last one disables the button.
bool OnboardingView::canContinue() const {
    if (step_ == 2) return true;
    if (scanning_) return false;
    return choices_.anyChosen();
}

// --- step 2 ---

bool OnboardingView::isReadable(const QString& path) {
    return OnboardingChoices::isReadable(path);
}

QWidget* OnboardingView::buildPermissionsStep() {
    auto* step = new QWidget(this);
    auto* column = new QVBoxLayout(step);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(new AppIconView(56, step));
    column->addWidget(new TextLabel(QStringLiteral("Un permesso alla volta"), Typography::qx(30, QFont::Bold),
                                    Palette::Role::text, step));
    column->addWidget(new TextLabel(QStringLiteral("Controllo di poter aprire ogni cartella scelta: serve solo per "
                                                   "leggere, mai per modificare."),
                                    Typography::body(), Palette::Role::textSecondary, step));
    // Left empty here, because the choice of folders is not made yet; rebuildReadableList() fills
    // it when step 2 opens.
    auto* readable = new QWidget(step);
    readableList_ = new QVBoxLayout(readable);
    readableList_->setContentsMargins(0, 0, 0, 0);
    readableList_->setSpacing(6);
    column->addWidget(readable);

    auto* box = new SoftPanel(16, step);
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(12, 12, 12, 12);
    boxColumn->setSpacing(10);
    boxColumn->addWidget(new TextLabel(QStringLiteral("La ricerca si apre da qualunque app con questa scorciatoia. Se "
                                                      "è già usata da un'altra app, cliccala e premi i tasti che "
                                                      "preferisci."),
                                       Typography::callout(), Palette::Role::text, box));
    auto* recorderRow = new QHBoxLayout();
    recorderRow->setSpacing(10);
    auto* recorderLabel =
        new TextLabel(QStringLiteral("Apri la ricerca:"), Typography::callout(), Palette::Role::text, box);
    recorderLabel->setMaxLines(1);
    recorderRow->addWidget(recorderLabel);
    recorder_ = new ChordEdit(storedShortcut(), box);
    recorder_->setAccessibleName(QStringLiteral("Apri la ricerca"));
    recorderLabel->setBuddy(recorder_);
    // The recorder may lose the focus while the window is being destroyed: the handler needs
    // only the recorder itself and the model's shell signals, which outlive every view.
    ShellSignals* shell = &app_.shellSignals();
    connect(recorder_, &QKeySequenceEdit::editingFinished, recorder_, [recorder = recorder_, shell] {
        // Only the first combination counts; an empty recording keeps the stored one, and the
        // recorder shows it again rather than a blank that would say there is none.
        const QKeySequence keys = recorder->keySequence();
        if (keys.isEmpty()) {
            recorder->setKeySequence(storedShortcut());
            return;
        }
        // A key sequence can hold several combinations: of "Ctrl+K, Ctrl+J" only Ctrl+K is stored,
        // and the recorder is then corrected to show just that.
        const QKeySequence first(keys[0]);
        // Stored before the signal goes out, so that a listener reading the stored shortcut gets
        // the new one.
        storeShortcut(first);
        emit shell->quickSearchShortcutChanged();
        if (first != keys) recorder->setKeySequence(first);
    });
    recorderRow->addWidget(recorder_, 1);
    boxColumn->addLayout(recorderRow);
    boxColumn->addWidget(new TextLabel(QStringLiteral("L'icona della lente nell'area di notifica mostra i file nuovi."),
                                       Typography::footnote(), Palette::Role::textSecondary, box));
    column->addWidget(box);
    column->addStretch(1);
    return step;
}

QKeySequence OnboardingView::storedShortcut() {
    return OnboardingChoices::storedShortcut();
}

void OnboardingView::storeShortcut(const QKeySequence& keys) {
    OnboardingChoices::storeShortcut(keys);
}

// Lists only the ticked folders and asks the file system about each one at every call; no earlier
// result is kept.
void OnboardingView::rebuildReadableList() {
    clearLayout(readableList_);
    for (const auto& choice : choices_.folders()) {
        if (!choice.selected) continue;
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        // A folder that cannot be read yet shows an empty grey circle, not an alarm: the user
        // may still grant access, and the step checks again each time it is shown.
        const bool readable = isReadable(choice.path);
        auto* symbol = new SymbolLabel(readable ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                                       16, readable ? Palette::Role::success : Palette::Role::textSecondary, 2, this);
        // The path as object name lets the symbol of a given folder be found among the view's
        // children.
        symbol->setObjectName(choice.path);
        row->addWidget(symbol);
        auto* name = new TextLabel(choice.name, Typography::body(), Palette::Role::text, this);
        name->setMaxLines(1);
        // The state is otherwise shown only by the symbol, so it is added to the spoken name:
        // "Foto, leggibile" or "Foto, non ancora leggibile".
        name->setAccessibleName(name->fullText() +
                                (readable ? QStringLiteral(", leggibile") : QStringLiteral(", non ancora leggibile")));
        row->addWidget(name, 1);
        readableList_->addLayout(row);
    }
}

// --- the promises and the bottom bar ---

QWidget* OnboardingView::buildPromises() {
    auto* panel = new SoftPanel(20, this);
    panel->setFixedWidth(360);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
    auto heading = [panel](const QString& text) {
        return new TextLabel(text, Typography::qx(15, QFont::Bold), Palette::Role::text, panel);
    };
    // Builds one line of the panel; ok picks the symbol, its colour and the spoken prefix
    // together, so that they cannot disagree.
    auto promise = [panel](const QString& text, bool ok) {
        auto* line = new QWidget(panel);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        row->addWidget(new SymbolLabel(ok ? QStringLiteral("checkmark") : QStringLiteral("xmark"), 12,
                                       ok ? Palette::Role::success : Palette::Role::danger, 2, line),
                       0, Qt::AlignTop);
        row->addWidget(new TextLabel(text, Typography::callout(), Palette::Role::text, line), 1);
        // Without the prefix a screen reader would read out what is never done, such as deleting
        // files, as if it were promised.
        line->setAccessibleName((ok ? QStringLiteral("Farò: ") : QStringLiteral("Non farò mai: ")) + text);
        return line;
    };
    column->addWidget(heading(QStringLiteral("Cosa farò")));
    // The texts are plain char literals with accented letters, hence the conversion from UTF-8 for
    // each one.
    for (const char* text : {"Farti ritrovare tutto scrivendo come parli",
                             "Capire cosa c'è nei documenti e nelle foto, anche senza un nome chiaro",
                             "Leggere i file nuovi da solo, quando il computer è libero"}) {
        column->addWidget(promise(QString::fromUtf8(text), true));
    }
    auto* never = heading(QStringLiteral("Cosa non farò mai"));
    // These 8 px add to the column's spacing of 14 and set the second group apart from the first.
    never->setContentsMargins(0, 8, 0, 0);
    column->addWidget(never);
    for (const char* text :
         {"Mandare i tuoi file su internet: tutto resta su questo computer",
          "Spostare, rinominare o cancellare i tuoi file", "Leggere la posta o registrare lo schermo"}) {
        column->addWidget(promise(QString::fromUtf8(text), false));
    }
    column->addStretch(1);
    return panel;
}

QWidget* OnboardingView::buildBottomBar() {
    auto* bar = new QWidget(this);
    auto* outer = new QVBoxLayout(bar);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new Divider(Qt::Horizontal, bar));
    auto* row = new QHBoxLayout();
    row->setContentsMargins(40, 16, 40, 16);
    row->setSpacing(20);
    modelStatus_ = new QWidget(bar);
    modelStatusLayout_ = new QVBoxLayout(modelStatus_);
    modelStatusLayout_->setContentsMargins(0, 0, 0, 0);
    modelStatusLayout_->setSpacing(6);
    row->addWidget(modelStatus_, 1, Qt::AlignVCenter);
    // The dots get a reference to step_ itself, so a change of step needs only an update() of
    // them, done in refreshButton().
    dots_ = new StepDots(step_, bar);
    row->addWidget(dots_, 0, Qt::AlignVCenter);
    mainButton_ = new PillButton(QStringLiteral("Continua"), PillButton::Kind::filled, 44, false, bar);
    // Return acts as a click on the button, in both steps.
    mainButton_->setShortcut(QKeySequence(Qt::Key_Return));
    connect(mainButton_, &QAbstractButton::clicked, this, &OnboardingView::next);
    row->addWidget(mainButton_, 0, Qt::AlignVCenter);
    outer->addLayout(row);
    // The bar paints no background of its own: paintEvent() of the view finds it by the name set
    // below and fills its area.
    bar->setAutoFillBackground(false);
    bar->setObjectName(QStringLiteral("bottomBar"));
    return bar;
}

QString OnboardingView::bytesText(double fraction, int64_t totalBytes) {
    // The fraction is clamped before use: 0.5 of 3,000,000,000 bytes gives 1,500,000,000, while
    // 1.2 gives the full total and a negative value gives 0.
    const auto done = int64_t(std::clamp(fraction, 0.0, 1.0) * double(totalBytes));
    return Fmt::fileSize(done) + QStringLiteral(" di ") + Fmt::fileSize(totalBytes);
}

QString OnboardingView::modelStatusText() const {
    return modelStatusText_;
}

// Replaces the whole content of the status area for the current state. Each case also sets
// modelStatusText_, which modelStatusText() returns, so a new case must set both the widgets and
// the text.
void OnboardingView::refreshModelStatus() {
    clearLayout(modelStatusLayout_);
    const auto& state = app_.modelState();
    switch (state.kind()) {
        case ModelState::Case::downloading: {
            auto* line = new QHBoxLayout();
            auto* what = new TextLabel(QStringLiteral("Scarico il modello che legge i file, una volta sola"),
                                       Typography::footnote(), Palette::Role::textSecondary, modelStatus_);
            what->setMaxLines(1);
            line->addWidget(what, 1);
            auto* bytes = new TextLabel(bytesText(state.fraction(), state.totalBytes()), Typography::footnote(),
                                        Palette::Role::textSecondary, modelStatus_);
            bytes->setMaxLines(1);
            line->addWidget(bytes);
            modelStatusLayout_->addLayout(line);
            auto* progress = new ProgressLine(modelStatus_);
            progress->setFraction(state.fraction());
            progress->setAccessibleName(QStringLiteral("Download del modello"));
            modelStatusLayout_->addWidget(progress);
            // Taken from the labels' full text, so that it does not depend on how much of it fits
            // on one line.
            modelStatusText_ = what->fullText() + QStringLiteral(" ") + bytes->fullText();
            break;
        }
        case ModelState::Case::ready: {
            auto* line = new QHBoxLayout();
            line->setSpacing(6);
            line->addWidget(
                new SymbolLabel(QStringLiteral("checkmark.circle.fill"), 14, Palette::Role::success, 2, modelStatus_));
            auto* text = new TextLabel(QStringLiteral("Modello pronto, sul tuo computer"), Typography::footnote(),
                                       Palette::Role::success, modelStatus_);
            line->addWidget(text, 1);
            modelStatusLayout_->addLayout(line);
            modelStatusText_ = text->fullText();
            break;
        }
        case ModelState::Case::failed: {
            auto* line = new QHBoxLayout();
            line->setSpacing(10);
            auto* text = new TextLabel(state.message(), Typography::footnote(), Palette::Role::danger, modelStatus_);
            // The message comes from the model state and its length is not known here; two lines
            // keep it from stretching the bar.
            text->setMaxLines(2);
            line->addWidget(text, 1);
            auto* retry = new PillButton(QStringLiteral("Riprova"), PillButton::Kind::neutral, 28, false, modelStatus_);
            retry->setObjectName(QStringLiteral("riprova"));
            // The handler only asks for the installation; the area changes when the model reports
            // a new state through modelStateChanged.
            connect(retry, &QAbstractButton::clicked, this, [this] { app_.installModels(); });
            line->addWidget(retry);
            modelStatusLayout_->addLayout(line);
            modelStatusText_ = state.message();
            break;
        }
        case ModelState::Case::missing: {
            auto* text = new TextLabel(QStringLiteral("Premendo «Continua» scarico il modello che capisce i file "
                                                      "(circa 1,1 GB, una volta sola)"),
                                       Typography::footnote(), Palette::Role::textSecondary, modelStatus_);
            modelStatusLayout_->addWidget(text);
            modelStatusText_ = text->fullText();
            break;
        }
    }
}

void OnboardingView::refreshButton() {
    mainButton_->setText(step_ == 1 ? QStringLiteral("Continua") : QStringLiteral("Inizia"));
    mainButton_->setEnabled(canContinue());
    // The dots read step_ only when painted, so they have to be told to repaint.
    dots_->update();
}

void OnboardingView::next() {
    // This is a public function and can be called without the button, so the condition that
    // disables the button is checked here too.
    if (!canContinue()) return;
    if (step_ == 1) {
        // The download starts at the end of step 1, so it can go on while the user is in step 2. A
        // model that is ready is left as it is; in any other state, a failed one included, the
        // installation is requested.
        if (!app_.modelState().isReady()) app_.installModels();
        app_.settings().setSearchFolderPaths(choices_.chosenPaths());
        // Linux asks no permission to read a folder: step 2 checks each one instead.
        step_ = 2;
        // The rows are made before the page is turned, so that step 2 opens with the folders just
        // chosen.
        rebuildReadableList();
        steps_->setCurrentIndex(1);
        refreshButton();
        return;
    }
    // The flag is stored and the model started before done() is emitted, so a receiver finds both
    // in place. The emission comes last because the receiver may close the view.
    app_.settings().setOnboardingDone(true);
    app_.start();
    emit done();
}

void OnboardingView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::surface());
    // The bar is a direct child of the view, so its geometry is already in the view's coordinates.
    // It is filled after the general background, which would otherwise cover it.
    if (auto* bar = findChild<QWidget*>(QStringLiteral("bottomBar")))
        p.fillRect(bar->geometry(), Palette::surfaceAlt());
}

}  // namespace qxapp
