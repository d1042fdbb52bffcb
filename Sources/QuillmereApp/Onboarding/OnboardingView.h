// The first-run window, "Benvenuto in Quillmere", in two steps. Step 1 offers the folders where
// documents and photos are (counted by a bounded walk, the likely ones ticked) and lets the
// user add others; "Continua" starts the model download, stores the ticked folders as the
// search folders and moves on. Step 2 shows whether each chosen folder can be read and
// records the quick-search shortcut; "Inizia" marks onboarding done, starts the app model
// and emits done(). A panel on the right says what the program will and will never do; a
// bar at the bottom follows the model download.
//
//   auto* onboarding = new qxapp::OnboardingView(app);
//   connect(onboarding, &OnboardingView::done, shell, [=] { onboarding->close(); openMain(); });
//   onboarding->show();
//
// The folders are looked for once, the first time the view is shown; showing it again keeps
// the list and the user's ticks. It writes only "searchFolders", "onboardingDone" and the
// shortcut ("quickSearch"). Main thread only.
#pragma once

#include "QuillmereApp/Model/FolderScanner.h"
#include "QuillmereApp/Onboarding/OnboardingChoices.h"

#include <QKeySequence>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class QKeySequenceEdit;
class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace qxapp {

class AppModel;
class PillButton;
class ProgressLine;
class TextLabel;

class OnboardingView final : public QWidget {
    Q_OBJECT

public:
    // Finds the folders off the event loop and answers on `context`'s thread.
    using Scanner = std::function<void(QObject* context, std::function<void(std::vector<FolderScanner::Found>)>)>;

    static constexpr int contentWidth = 900;
    static constexpr int selectionThreshold = OnboardingChoices::selectionThreshold;
    // Ticked from the start: the downloads, desktop and documents folders, by their real names.
    static QStringList defaultNames();

    explicit OnboardingView(AppModel& app, Scanner scanner = &FolderScanner::scanAsync, QWidget* parent = nullptr);

    int step() const { return step_; }
    bool isScanning() const { return scanning_; }
    const std::vector<FolderChoice>& folders() const { return choices_.folders(); }
    // Ticks or unticks the folder with this path.
    void choose(const QString& id, bool selected);
    // Appends a chosen folder, ticked; a folder already listed changes nothing.
    void addFolder(const QString& path);
    bool canContinue() const;
    void next();
    // The tallest the view may be (the screen's available height less the window frame): the
    // folder list gives up rows, down to a few, so the bottom bar with its button stays on screen.
    void setHeightLimit(int height);
    int heightLimit() const { return heightLimit_; }
    // The stored quick-search shortcut, or its default.
    static QKeySequence storedShortcut();
    static void storeShortcut(const QKeySequence& keys);

    // "12 documenti · 3 immagini", "da controllare" when nothing was counted.
    static QString summary(const FolderScanner::Found& found);
    // "1,1 GB di 3 GB"-style text of a download.
    static QString bytesText(double fraction, int64_t totalBytes);
    // Whether a chosen folder can be read (step 2).
    static bool isReadable(const QString& path);
    // What the bottom bar says now, for tests and accessibility.
    QString modelStatusText() const;

signals:
    // "Inizia" was pressed: onboarding is done and the app model started.
    void done();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void startScan();
    void scanned(std::vector<FolderScanner::Found> found);
    void pickFolder();
    QWidget* buildFoldersStep();
    QWidget* buildPermissionsStep();
    QWidget* buildPromises();
    QWidget* buildBottomBar();
    void rebuildFolderList();
    void rebuildReadableList();
    void refreshModelStatus();
    void refreshButton();

    void fitFolderList(int rowsHeight);

    AppModel& app_;
    Scanner scanner_;
    OnboardingChoices choices_;  // the folders, the ticks and the counts
    int heightLimit_ = QWIDGETSIZE_MAX;
    int rowsHeight_ = 0;
    bool scanning_ = true;
    bool scanStarted_ = false;
    int step_ = 1;

    QStackedWidget* steps_ = nullptr;
    TextLabel* subtitle_ = nullptr;
    QWidget* scanningRow_ = nullptr;
    QWidget* listArea_ = nullptr;
    QVBoxLayout* folderList_ = nullptr;
    QVBoxLayout* readableList_ = nullptr;
    QKeySequenceEdit* recorder_ = nullptr;
    QWidget* modelStatus_ = nullptr;
    QVBoxLayout* modelStatusLayout_ = nullptr;
    QString modelStatusText_;
    QWidget* dots_ = nullptr;
    PillButton* mainButton_ = nullptr;
};

}  // namespace qxapp
