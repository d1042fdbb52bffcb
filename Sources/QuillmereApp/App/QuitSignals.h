// SIGTERM and SIGINT (the session ending, Ctrl+C in a terminal) quit the application the
// same way the menu does, so the settings reach the disk first. The signal handler only
// writes a byte to a socket pair; the event loop does the rest.
//
//   qxapp::QuitSignals signals([&] { quillmere.quit(); });
//
// Install once, on the main thread.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace qxapp {

class QuitSignals final : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(std::function<void()> quit, QObject* parent = nullptr);
    ~QuitSignals() override;

private:
    std::function<void()> quit_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace qxapp
