#include "QuillmereApp/App/SingleInstance.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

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
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // The running instance answers once it has the arguments, so this launch can exit.
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(timeoutMs)) return false;
    }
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

}  // namespace qxapp
