// One Quillmere per user. The first process listens on a local socket in the user's runtime
// folder ($XDG_RUNTIME_DIR, else Qt's private per-user runtime folder); a later launch hands
// its arguments to that process and exits.
//
//   qxapp::SingleInstance instance;                        // socket name from the runtime folder
//   if (instance.handOff(options.toArguments())) return 0;  // another process took them
//   if (!instance.listen()) ...;                            // serve alone (logged, not fatal)
//   connect(&instance, &SingleInstance::received, delegate, &AppDelegate::handleArguments);
//
// Main thread only. A socket left behind by a crashed process is removed when nobody answers.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

namespace qxapp {

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // `socketPath` empty: "quillmere.socket" in the user's runtime folder.
    explicit SingleInstance(QString socketPath = {}, QObject* parent = nullptr);

    // Sends the arguments to a running instance; true when it acknowledged them.
    bool handOff(const QStringList& arguments, int timeoutMs = 2000) const;
    // Starts serving; false when the socket cannot be opened, or when another instance took it
    // meanwhile (then hand off to that one).
    bool listen();
    const QString& socketPath() const { return socketPath_; }

    static QString defaultSocketPath();

signals:
    // Arguments handed over by a later launch (the program left out), possibly empty.
    void received(const QStringList& arguments);

private:
    void accept();

    QString socketPath_;
    QLocalServer server_;
};

}  // namespace qxapp
