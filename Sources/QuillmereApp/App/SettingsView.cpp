/*
 * Builds the settings tabs and keeps their controls in step with the stored values. A user's
 * change goes from the control straight to the settings store, the updater or the login item;
 * there is no confirm step. A change in the store, wherever it came from, arrives at
 * settingChanged(), which redraws everything through showStored() and informs the model for a few
 * keys. showStored() mutes the controls while it sets them, and that is what stops the two
 * directions from feeding each other.
 */
#include "QuillmereApp/App/SettingsView.h"

#include "QuillmereApp/App/ShortcutRecorder.h"
#include "QuillmereApp/App/ShortcutRegistry.h"
#include "QuillmereApp/App/Updater.h"
#include "QuillmereApp/Design/Controls/AppIconView.h"
#include "QuillmereApp/Design/Controls/TextLabel.h"
#include "QuillmereApp/Design/Controls/ToggleSwitch.h"
#include "QuillmereApp/Design/Palette.h"
#include "QuillmereApp/Design/Symbols.h"
#include "QuillmereApp/Design/Typography.h"
#include "QuillmereApp/Model/AppModel.h"
#include "QuillmereApp/Model/FileActionRules.h"
#include "QuillmereApp/Shared/ModelNotice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qxapp {

namespace {

// Gives each tab the same margins and alignment. The layout is installed on the tab, which then
// owns it; generalRows() relies on its type.
QFormLayout* form(QWidget* tab) {
    auto* layout = new QFormLayout(tab);
    layout->setContentsMargins(12, 16, 12, 12);
    layout->setHorizontalSpacing(12);
    layout->setVerticalSpacing(12);
    layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return layout;
}

TextLabel* note(const QString& text, QWidget* parent, Palette::Role role = Palette::Role::textSecondary,
                QFont font = Typography::footnote()) {
    auto* label = new TextLabel(text, font, role, parent);
    label->setMaxLines(0);
    return label;
}

// "~/…" for a path inside the home folder.
QString shownPath(const QString& path) {
    const QString home = QDir::homePath();
    if (path == home) return QStringLiteral("~");
    // The slash is part of the test so that a sibling is not taken for the home folder: with home
    // "/home/user", "/home/user/Documents" becomes "~/Documents" while "/home/user2" stays as it
    // is.
    if (path.startsWith(home + u'/')) return u'~' + path.mid(home.size());
    return path;
}

}  // namespace

// The five stops 0 to 4 stand for 0.80, 0.85, 0.90, 0.95 and 1.00; a stop outside the range takes
// the nearest end.
double SettingsView::thresholdAt(int stop) {
    return double(80 + 5 * std::clamp(stop, 0, 4)) / 100.0;
}

// The inverse of thresholdAt(), rounded to the nearest stop: 0.90 gives (90 - 80) / 5 = 2, and
// 0.87 gives 1.4, so 1. Infinity and NaN are sorted out first, as they cannot be rounded to an
// integer, and take the middle stop.
int SettingsView::stopOf(double threshold) {
    if (!std::isfinite(threshold)) return 2;
    return std::clamp(int(std::lround((threshold * 100.0 - 80.0) / 5.0)), 0, 4);
}

// Filters without touching the store, keeping the order of the folders that pass. The result may
// be empty.
QStringList SettingsView::keptInPractice(const QStringList& watched) {
    const std::string practice = AppSettings::practiceFolder().toStdString();
    QStringList kept;
    for (const QString& path : watched) {
        if (actions::isInside(path.toStdString(), practice)) kept << path;
    }
    return kept;
}

SettingsView::SettingsView(AppSettings& settings, AppModel& app, ShortcutRegistry* shortcuts, Updater& updater,
                           LoginItem loginItem, QWidget* parent)
    : QWidget(parent),
      settings_(&settings),
      app_(app),
      shortcuts_(shortcuts),
      updater_(updater),
      login_(std::move(loginItem)) {
    setFont(Typography::body());
    setFixedWidth(fixedWidth);
    setMinimumHeight(minimumHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    tabs_ = new QTabWidget(this);
    tabs_->setDocumentMode(true);
    tabs_->setUsesScrollButtons(false);
    tabs_->tabBar()->setFont(Typography::footnote());
    tabs_->tabBar()->setExpanding(true);
    tabs_->setIconSize(QSize(14, 14));
    const QColor ink = Palette::textSecondary();
    tabs_->addTab(generalTab(), Symbols::icon(QStringLiteral("gearshape"), ink), QStringLiteral("Generale"));
    tabs_->addTab(automaticTab(), Symbols::icon(QStringLiteral("wand.and.stars"), ink), QStringLiteral("Automatico"));
    tabs_->addTab(privacyTab(), Symbols::icon(QStringLiteral("lock"), ink), QStringLiteral("Privacy"));
    tabs_->addTab(aboutTab(), Symbols::icon(QStringLiteral("info.circle"), ink), QStringLiteral("Informazioni"));
    // Once onboarding is over this is where one looks for what is wrong: the missing model
    // shows here too, with its download.
    layout->addWidget(new ModelNotice(app, ModelNotice::Shape::column, this));
    layout->addWidget(tabs_);
    // Wrapped notes grow with the fixed width: the window is at least as tall as they need, or
    // the form squeezes its rows over one another.
    if (layout->hasHeightForWidth()) setMinimumHeight(std::max(minimumHeight, layout->heightForWidth(fixedWidth)));
    // All tabs must exist by now, because showStored() sets controls from both generalTab() and
    // automaticTab().
    showStored();
    connect(&settings, &AppSettings::settingChanged, this, &SettingsView::settingChanged);
}

QWidget* SettingsView::generalTab() {
    // Created without a parent: addTab() in the constructor gives the page to the tab widget.
    general_ = new QWidget;
    QFormLayout* rows = form(general_);
    recorder_ = new ShortcutRecorder(shortcuts_, QString::fromLatin1(ShortcutRegistry::quickSearch), general_);
    rows->addRow(QStringLiteral("Apri la ricerca:"), recorder_);

    renameClearNames_ =
        new ToggleSwitch(QStringLiteral("Rinomina anche i file che hanno già un nome chiaro"), general_);
    renameClearNames_->setToolTip(QStringLiteral(
        "Di base l'app rinomina solo i nomi generici (IMG_4821, Screenshot…, document (3)…) e per gli altri "
        "propone solo la cartella."));
    // Controls write at once. When the store reports the change, showStored() sets the same value
    // again with signals blocked, so the write does not repeat.
    connect(renameClearNames_, &QCheckBox::toggled, this, [this](bool on) {
        if (settings_) settings_->setRenameClearNames(on);
    });
    rows->addRow(renameClearNames_);

    language_ = new QComboBox(general_);
    // The order of the items matters: the handler below and showStored() both take index 1 for
    // English and 0 for Italian.
    language_->addItem(QStringLiteral("Italiano"), QStringLiteral("it"));
    language_->addItem(QStringLiteral("Inglese"), QStringLiteral("en"));
    connect(language_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (settings_) settings_->setLanguage(index == 1 ? qx::NamingLanguage::english : qx::NamingLanguage::italian);
    });
    rows->addRow(QStringLiteral("Lingua dei nomi:"), language_);

    root_ = note(QString(), general_);
    // A path stays on one line, unlike the explanatory notes. Its text comes later, from
    // showStored().
    root_->setMaxLines(1);
    rows->addRow(QStringLiteral("Cartella base:"), root_);

    // This state is kept by login_, not in the settings store, so no settingChanged signal follows
    // a click.
    loginItem_ = new ToggleSwitch(QStringLiteral("Apri all'avvio del computer"), general_);
    connect(loginItem_, &QCheckBox::toggled, this, [this](bool on) {
        (void)login_.setEnabled(on);  // a failure shows as the real state when next drawn
    });
    rows->addRow(loginItem_);

    testMode_ = new ToggleSwitch(QStringLiteral("Modalità prova (lavora solo in ~/Quillmere-Prova)"), general_);
    connect(testMode_, &QCheckBox::toggled, this, [this](bool on) {
        if (settings_) settings_->setTestMode(on);
    });
    rows->addRow(testMode_);

    // Without an updater the row is absent and automaticUpdates_ stays null, which is why
    // showStored() tests it before each use.
    if (updater_.isAvailable()) {
        automaticUpdates_ = new ToggleSwitch(QStringLiteral("Controlla gli aggiornamenti da solo"), general_);
        connect(automaticUpdates_, &QCheckBox::toggled, this, [this](bool on) { updater_.setAutomaticallyChecks(on); });
        rows->addRow(automaticUpdates_);
    }
    return general_;
}

QWidget* SettingsView::automaticTab() {
    auto* tab = new QWidget;
    QFormLayout* rows = form(tab);
    autoMode_ = new ToggleSwitch(QStringLiteral("Sistema da solo i file sicuri"), tab);
    connect(autoMode_, &QCheckBox::toggled, this, [this](bool on) {
        if (settings_) settings_->setAutoMode(on);
    });
    rows->addRow(autoMode_);
    threshold_ = new QSlider(Qt::Horizontal, tab);
    // The range must match the stops that thresholdAt() and stopOf() handle.
    threshold_->setRange(0, 4);
    // Qt's default page step of 10 would jump from one end to the other; with 1, a page key moves
    // by one stop.
    threshold_->setPageStep(1);
    threshold_->setTickPosition(QSlider::NoTicks);
    threshold_->setAccessibleName(QStringLiteral("Sicurezza minima"));
    // Sliders report while being dragged, so each stop passed on the way is stored too.
    connect(threshold_, &QSlider::valueChanged, this, [this](int stop) {
        if (settings_) settings_->setAutoThreshold(thresholdAt(stop));
    });
    rows->addRow(QStringLiteral("Sicurezza minima"), threshold_);
    rows->addRow(note(QStringLiteral("Parte spento. Ogni azione automatica compare in un avviso con «Annulla» e "
                                     "resta nella Cronologia."),
                      tab));
    return tab;
}

QWidget* SettingsView::privacyTab() {
    auto* tab = new QWidget;
    QFormLayout* rows = form(tab);
    rows->addRow(note(QStringLiteral("Tutto resta sul tuo computer. Su internet passano solo il download del modello "
                                     "(una volta) e, in futuro, gli aggiornamenti."),
                      tab, Palette::Role::text, Typography::body()));
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // The XDG rule is followed: an unset, empty or relative XDG_DATA_HOME does not count, and the
    // default under the home folder is used. The note then shows "~/.local/share/Quillmere".
    if (data.isEmpty() || !QDir::isAbsolutePath(data)) data = QDir::homePath() + QStringLiteral("/.local/share");
    rows->addRow(note(QStringLiteral("L'archivio è in %1. Nessuna statistica viene inviata.")
                          .arg(shownPath(data + QStringLiteral("/Quillmere"))),
                      tab, Palette::Role::textSecondary, Typography::body()));
    return tab;
}

// Fixed content only, so showStored() has nothing to update on this tab.
QWidget* SettingsView::aboutTab() {
    auto* tab = new QWidget;
    QFormLayout* rows = form(tab);
    auto* identity = new QWidget(tab);
    auto* row = new QHBoxLayout(identity);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->addWidget(new AppIconView(48, identity), 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(
        new TextLabel(QStringLiteral("Quillmere"), Typography::qx(20, QFont::Bold), Palette::Role::text, identity));
    names->addWidget(new TextLabel(QStringLiteral("Versione 0.9 (sviluppo)"), Typography::footnote(),
                                   Palette::Role::textSecondary, identity));
    // The stretch gives the names all the width left by the icon.
    row->addLayout(names, 1);
    rows->addRow(identity);
    rows->addRow(note(
        QStringLiteral("Qwen3.5-4B (Alibaba) ed EmbeddingGemma 2 (Google), licenza Apache 2.0, eseguiti sul computer "
                       "da Quillmere. Elenco città GeoNames, CC-BY 4.0. Carattere Google Sans Flex, SIL Open Font "
                       "License 1.1. SQLite, di pubblico dominio, e Qt 6, licenza LGPL 3."),
        tab));
    return tab;
}

// The cast is valid because generalTab() lays out general_ with form(). The count is 6, or 7 when
// the updates row is present.
int SettingsView::generalRows() const {
    return static_cast<QFormLayout*>(general_->layout())->rowCount();
}

void SettingsView::showStored() {
    if (!settings_) return;
    // Showing the stored values writes nothing back: every control is quiet meanwhile.
    const QList<QWidget*> controls{renameClearNames_, language_, loginItem_, testMode_, autoMode_, threshold_};
    for (QWidget* control : controls) control->blockSignals(true);
    if (automaticUpdates_) automaticUpdates_->blockSignals(true);
    renameClearNames_->setChecked(settings_->renameClearNames());
    language_->setCurrentIndex(settings_->language() == qx::NamingLanguage::english ? 1 : 0);
    root_->setFullText(settings_->organizedRoot());
    loginItem_->setChecked(login_.isEnabled());
    testMode_->setChecked(settings_->testMode());
    autoMode_->setChecked(settings_->autoMode());
    // The slider can only show a stop, not the exact value: a stored 0.87 appears as 0.85, and
    // with signals blocked it stays 0.87 in the store until the user moves the slider.
    threshold_->setValue(stopOf(settings_->autoThreshold()));
    // The threshold can be edited only while automatic mode is on; switching the mode brings the
    // code back here through settingChanged().
    threshold_->setEnabled(settings_->autoMode());
    if (automaticUpdates_) automaticUpdates_->setChecked(updater_.automaticallyChecks());
    for (QWidget* control : controls) control->blockSignals(false);
    if (automaticUpdates_) automaticUpdates_->blockSignals(false);
}

// The controls are refreshed for every key, but the model is told only about the language, the
// renaming of clear names and test mode.
void SettingsView::settingChanged(const QString& key) {
    showStored();
    if (!settings_) return;
    if (key == QLatin1String(AppSettings::languageKey) || key == QLatin1String(AppSettings::renameClearNamesKey)) {
        app_.settingsChanged();
    } else if (key == QLatin1String(AppSettings::testModeKey)) {
        // Entering test mode first drops the watched folders outside the practice folder, so the
        // model already finds the reduced list when it is notified. Leaving test mode does not
        // change the list here.
        if (settings_->testMode()) settings_->setWatchedFolderPaths(keptInPractice(settings_->watchedFolderPaths()));
        app_.settingsChanged();
    }
}

void SettingsView::showEvent(QShowEvent* event) {
    showStored();  // the login item may have changed outside
    QWidget::showEvent(event);
}

}  // namespace qxapp
