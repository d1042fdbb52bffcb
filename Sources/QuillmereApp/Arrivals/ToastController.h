// The toast panel: a small frameless window at the bottom-right corner of the main screen,
// above other windows, that never takes the focus. show() puts a toast in it (replacing the
// one on screen), announces it to assistive technology and hides it 8 s later; "Annulla"
// undoes the toast's batch and hides it at once.
//
//   qxapp::ToastController toasts(model);                  // one for the life of the process
//   connect(&model, &AppModel::toastChanged, [&] { if (auto t = model.toast()) toasts.show(*t); });
//
// Hiding clears the app model's toast only while it still holds the toast this panel shows:
// a newer toast published meanwhile stays for the observer to show. The pending hide belongs
// to the toast on screen: a new show() or an early hide() cancels it. The clock is the app
// model's kind, so tests move the 8 seconds by hand. Main thread only.
#pragma once

#include "QuillmereApp/Model/AppClock.h"
#include "QuillmereApp/Model/Toast.h"

#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

class QWidget;

namespace qxapp {

class AppModel;
class ToastView;

class ToastController : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds showFor{8000};
    static constexpr int screenInset = 4;

    explicit ToastController(AppModel& app, std::shared_ptr<AppClock> clock = nullptr, QObject* parent = nullptr);
    ~ToastController() override;

    void show(const Toast& toast);
    void hide();

    // The sentence read out for a toast, with or without a batch.
    static QString announcement(const Toast& toast);

    QWidget* panel() const { return panel_; }
    ToastView* view() const { return view_; }
    const std::optional<Toast>& shown() const { return shown_; }
    bool isVisible() const;

private:
    AppModel& app_;
    std::shared_ptr<AppClock> clock_;
    QWidget* panel_ = nullptr;
    ToastView* view_ = nullptr;
    std::optional<Toast> shown_;
    std::shared_ptr<ScheduledWork> hideTask_;
};

}  // namespace qxapp
