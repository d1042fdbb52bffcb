// One Quillmere per user. The first process listens on a local socket in the user's runtime
// folder ($XDG_RUNTIME_DIR, else Qt's private per-user runtime folder); a later launch hands
// its arguments to that process and exits.
//
//   qxapp::SingleInstance instance;                        // socket name from the runtime folder
//   if (instance.handOff(options.toArguments())) return 0;  // another process took them
//   if (!instance.listen()) ...;                            // serve alone (logged, not fatal)
//   connect(&instance, &SingleInstance::received, shell, &AppShell::handleArguments);
//
// Main thread only. A socket left behind by a crashed process is removed when nobody answers.
//
// The socket alone cannot keep a second full instance away: a first one that is stopped or
// too busy to answer looks absent. LibraryLock is the guarantee: an exclusive lock on a file
// beside the library, held for the process's lifetime, without which no process watches,
// indexes or moves on that library.
//
//   qxapp::LibraryLock lock(qxapp::LibraryLock::standardPath());
//   if (lock.state() == LibraryLock::State::heldElsewhere) ...;  // say so and exit
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <string>

namespace qxapp {

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // `socketPath` empty: "quillmere.socket" in the user's runtime folder.
    explicit SingleInstance(QString socketPath = {}, QObject* parent = nullptr);

    // Sends the arguments to a running instance; true when it acknowledged them. Each wait
    // (connecting, writing, the answer) may take up to `timeoutMs`. Nobody listening fails at
    // once, so a launch can afford to wait long for a running instance that is busy.
    bool handOff(const QStringList& arguments, int timeoutMs = 2000) const;
    static constexpr int patientTimeoutMs = 20000;
    // When another process holds the library but no instance took the arguments (it is starting
    // or quitting, so nobody listens yet or any more), keeps trying the socket and the lock for
    // up to `patienceMs`. True when an instance took the arguments; false when `lock` was taken
    // meanwhile or there is no point waiting (lock.state() tells which). Arguments an instance
    // received but did not acknowledge are never sent again: it would act on them twice.
    bool waitForLibrary(const QStringList& arguments, class LibraryLock& lock, int patienceMs = patientTimeoutMs) const;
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
    mutable bool unanswered_ = false;  // a hand-off reached an instance that did not acknowledge
};

class LibraryLock final {
public:
    enum class State {
        held,          // this process has the library
        heldElsewhere, // another process has it
        unavailable,   // the lock file cannot be made (a read-only disk): nobody can write anyway
    };
    // Takes the lock at `path` without waiting. The descriptor is not inherited by children
    // (reader helpers), so the lock ends with this process or this object.
    explicit LibraryLock(const std::string& path);
    // Tries again when the lock is not held yet.
    void retry();
    ~LibraryLock();
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

    State state() const { return state_; }
    // "library.lock" beside the standard library file.
    static std::string standardPath();
    // What a second process says before it exits.
    static QString heldElsewhereText();

private:
    void take();

    std::string path_;
    int descriptor_ = -1;
    State state_ = State::unavailable;
};

}  // namespace qxapp
