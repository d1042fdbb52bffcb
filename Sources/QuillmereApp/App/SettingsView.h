// The settings window's content, in four tabs: "Generale" (the quick-search shortcut, renaming
// clear names, the naming language, the base folder, starting at login, practice mode and,
// when the build offers updates, the automatic update check), "Automatico" (automatic mode
// and its minimum confidence), "Privacy" and "Informazioni". Every change is stored at once;
// a change of language, of renaming or of practice mode also tells the app model, and
// switching practice mode on drops the watched folders that lie outside the practice folder.
//
//   auto* view = new qxapp::SettingsView(model.settings(), model, &shortcuts);
//
// Main thread only. Holds no state of its own: each control shows the stored value.
#pragma once

#include "QuillmereApp/App/LoginItem.h"

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QSlider;
class QTabWidget;

namespace qxapp {

class AppModel;
class AppSettings;
class ShortcutRecorder;
class ShortcutRegistry;
class TextLabel;
class Updater;

class SettingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int fixedWidth = 520;
    static constexpr int minimumHeight = 280;

    SettingsView(AppSettings& settings, AppModel& app, ShortcutRegistry* shortcuts, Updater& updater,
                 LoginItem loginItem = LoginItem(), QWidget* parent = nullptr);

    QTabWidget* tabs() const { return tabs_; }
    ShortcutRecorder* recorder() const { return recorder_; }
    QCheckBox* renameClearNames() const { return renameClearNames_; }
    QComboBox* language() const { return language_; }
    QCheckBox* loginItem() const { return loginItem_; }
    QCheckBox* testMode() const { return testMode_; }
    QCheckBox* automaticUpdates() const { return automaticUpdates_; }  // null without updates
    QCheckBox* autoMode() const { return autoMode_; }
    QSlider* threshold() const { return threshold_; }
    // Rows of the "Generale" tab.
    int generalRows() const;

    // The five stops of the threshold: (80 + 5 k) / 100, exactly as written, k from 0 to 4.
    static double thresholdAt(int stop);
    static int stopOf(double threshold);
    // The watched folders that stay in practice mode: those inside the practice folder,
    // symbolic links resolved, compared component by component, in their order.
    static QStringList keptInPractice(const QStringList& watched);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* generalTab();
    QWidget* automaticTab();
    QWidget* privacyTab();
    QWidget* aboutTab();
    void showStored();
    void settingChanged(const QString& key);

    QPointer<AppSettings> settings_;
    AppModel& app_;
    QPointer<ShortcutRegistry> shortcuts_;
    Updater& updater_;
    LoginItem login_;
    QTabWidget* tabs_;
    ShortcutRecorder* recorder_ = nullptr;
    QCheckBox* renameClearNames_ = nullptr;
    QComboBox* language_ = nullptr;
    TextLabel* root_ = nullptr;
    QCheckBox* loginItem_ = nullptr;
    QCheckBox* testMode_ = nullptr;
    QCheckBox* automaticUpdates_ = nullptr;
    QCheckBox* autoMode_ = nullptr;
    QSlider* threshold_ = nullptr;
    QWidget* general_ = nullptr;
};

}  // namespace qxapp
