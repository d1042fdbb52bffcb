#include "QuillmereApp/App/SingleInstance.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

#include "QXIndex/Library.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qxapp {

namespace {
// A message is small: a handful of arguments. Anything larger is not ours and is dropped.
constexpr qint64 maximumMessage = 64 * 1024;
constexpr char acknowledgement = '\x06';
}  // namespace

QString SingleInstance::defaultSocketPath() {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir(folder).exists()) {
        // Qt makes this folder private (0700) to the user when it has to create it.
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }
    return QDir(folder).filePath(QStringLiteral("quillmere.socket"));
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(socketPath.isEmpty() ? defaultSocketPath() : std::move(socketPath)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

bool SingleInstance::handOff(const QStringList& arguments, int timeoutMs) const {
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(timeoutMs)) return false;
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << arguments;
    QByteArray framed;
    QDataStream(&framed, QIODevice::WriteOnly) << quint32(message.size());
    framed += message;
    socket.write(framed);
    unanswered_ = true;  // from here on the instance may act on them
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // The running instance answers once it has the arguments, so this launch can exit.
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(timeoutMs)) return false;
    }
    unanswered_ = false;
    return socket.read(1) == QByteArray(1, acknowledgement);
}

bool SingleInstance::listen() {
    QDir().mkpath(QFileInfo(socketPath_).absolutePath());
    // Another launch may have started listening since our hand-off found nobody. Its socket
    // is left alone: with private access Qt binds elsewhere and renames the socket into
    // place, which would silently take the path from the running instance.
    QLocalSocket probe;
    probe.connectToServer(socketPath_);
    if (probe.waitForConnected(500)) return false;
    if (server_.listen(socketPath_)) return true;
    // Nobody answers, so a socket still there was left by a crashed process.
    QLocalServer::removeServer(socketPath_);
    return server_.listen(socketPath_);
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        QPointer<QLocalSocket> guarded(socket);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, guarded] {
            if (!guarded) return;
            if (guarded->bytesAvailable() < 4) return;
            quint32 length = 0;
            QDataStream(guarded->peek(4)) >> length;
            if (length > maximumMessage) {
                guarded->abort();
                return;
            }
            if (guarded->bytesAvailable() < 4 + qint64(length)) return;
            guarded->read(4);
            QStringList arguments;
            QDataStream in(guarded->read(length));
            in >> arguments;
            if (in.status() != QDataStream::Ok) {
                guarded->abort();
                return;
            }
            guarded->write(QByteArray(1, acknowledgement));
            guarded->flush();
            emit received(arguments);
        });
    }
}

bool SingleInstance::waitForLibrary(const QStringList& arguments, LibraryLock& lock, int patienceMs) const {
    QElapsedTimer waited;
    waited.start();
    while (lock.state() == LibraryLock::State::heldElsewhere) {
        if (unanswered_) return false;  // alive, holding the library, yet silent all along
        const int left = int(std::max<qint64>(1, patienceMs - waited.elapsed()));
        if (handOff(arguments, left)) return true;
        if (waited.elapsed() > patienceMs) return false;
        QThread::msleep(250);
        lock.retry();
    }
    return false;
}

LibraryLock::LibraryLock(const std::string& path) : path_(path) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    take();
}

void LibraryLock::retry() {
    if (state_ != State::held) take();
}

void LibraryLock::take() {
    descriptor_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // On a read-only disk an existing lock file can still be locked through a read-only open.
    if (descriptor_ < 0) descriptor_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor_ < 0) return;
    int rc = 0;
    do {
        rc = ::flock(descriptor_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        state_ = State::held;
        return;
    }
    state_ = errno == EWOULDBLOCK ? State::heldElsewhere : State::unavailable;
    ::close(descriptor_);
    descriptor_ = -1;
}

LibraryLock::~LibraryLock() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::string LibraryLock::standardPath() {
    return (std::filesystem::path(qx::Library::standardPath()).parent_path() / "library.lock").string();
}

QString LibraryLock::heldElsewhereText() {
    return QStringLiteral("Quillmere è già aperto su questo archivio ma non risponde: questa copia si chiude "
                          "senza toccare nulla.");
}

}  // namespace qxapp
