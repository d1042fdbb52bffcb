#include "QuillmereApp/App/SingleInstance.h"

#include "Support/AppTestEnvironment.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>

#include <QDir>
#include <QFileInfo>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>

namespace qxtest {

using namespace qxapp;
namespace {

class SingleInstanceTest : public AppTest {
protected:
    QString socket = QString::fromStdString(home()) + "/run/quillmere.socket";
};

// The hand-off blocks its caller, as a starting process does; the running instance answers
// from the event loop, so the later launch is played on another thread.
std::future<bool> launchLater(const QString& socket, const QStringList& arguments) {
    return std::async(std::launch::async,
                      [socket, arguments] { return SingleInstance(socket).handOff(arguments, 3000); });
}

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsArgumentsToTheRunningOne) {
    SingleInstance running(socket);
    ASSERT_TRUE(running.listen());
    QSignalSpy received(&running, &SingleInstance::received);
    for (const QStringList& arguments : {QStringList{"--search"}, QStringList{}}) {
        auto handed = launchLater(socket, arguments);
        ASSERT_TRUE(
            spinUntil([&] { return handed.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
        EXPECT_TRUE(handed.get());
        ASSERT_TRUE(spinUntil([&] { return received.count() > 0; }));
        EXPECT_EQ(received.takeFirst().at(0).toStringList(), arguments);
    }
}

TEST_F(SingleInstanceTest, WithNobodyRunningTheLaunchServesItselfEvenOverAStaleSocket) {
    EXPECT_FALSE(SingleInstance(socket).handOff({"--search"}, 500));
    {
        // A socket file left by a process that ended without closing it: bound, never unlinked.
        QDir().mkpath(QFileInfo(socket).absolutePath());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.toLocal8Bit().constData(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        ASSERT_TRUE(QFileInfo::exists(socket));
    }
    SingleInstance next(socket);
    EXPECT_FALSE(next.handOff({}, 500));
    EXPECT_TRUE(next.listen());
}

TEST_F(SingleInstanceTest, ASecondListenerLeavesTheRunningOnesSocketAlone) {
    SingleInstance running(socket);
    ASSERT_TRUE(running.listen());
    // Listening fails for a launch that raced the running one; its socket still answers.
    auto raced = std::async(std::launch::async, [this] { return SingleInstance(socket).listen(); });
    ASSERT_TRUE(spinUntil([&] { return raced.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    EXPECT_FALSE(raced.get());
    QSignalSpy received(&running, &SingleInstance::received);
    auto handed = launchLater(socket, {"--search"});
    ASSERT_TRUE(spinUntil([&] { return received.count() > 0; }));
    EXPECT_TRUE(handed.get());
}

TEST_F(SingleInstanceTest, GarbageOnTheSocketIsDroppedWithoutAnswer) {
    SingleInstance running(socket);
    ASSERT_TRUE(running.listen());
    QSignalSpy received(&running, &SingleInstance::received);
    auto sent = std::async(std::launch::async, [this] {
        QLocalSocket client;
        client.connectToServer(socket);
        if (!client.waitForConnected(2000)) return false;
        client.write(QByteArray("\xff\xff\xff\xff garbage", 12));
        client.waitForBytesWritten(2000);
        return client.waitForReadyRead(500);
    });
    ASSERT_TRUE(spinUntil([&] { return sent.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    EXPECT_FALSE(sent.get());
    EXPECT_EQ(received.count(), 0);
}

}  // namespace
}  // namespace qxtest
