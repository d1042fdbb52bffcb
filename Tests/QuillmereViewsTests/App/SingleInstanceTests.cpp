#include "QuillmereApp/App/SingleInstance.h"

#include "QuillmereViewsTests/App/ApplicationProcess.h"
#include "QXIndex/Library.h"
#include "Support/AppTestEnvironment.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include <QProcess>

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

TEST_F(SingleInstanceTest, OneProcessHoldsTheLibraryUntilItLetsGo) {
    const std::string path = inHome("data/Quillmere/library.lock");
    auto first = std::make_unique<LibraryLock>(path);
    EXPECT_EQ(first->state(), LibraryLock::State::held);
    // flock belongs to the open file, so a second open in this same process stands for a second process.
    LibraryLock second(path);
    EXPECT_EQ(second.state(), LibraryLock::State::heldElsewhere);
    second.retry();
    EXPECT_EQ(second.state(), LibraryLock::State::heldElsewhere);

    // Nobody answers on the socket while the holder keeps the library: the launch gives up
    // after its patience instead of running beside it.
    EXPECT_FALSE(SingleInstance(socket).waitForLibrary({}, second, 600));
    EXPECT_EQ(second.state(), LibraryLock::State::heldElsewhere);

    // The holder quits while the launch waits: the launch takes the library.
    auto releaseSoon = std::async(std::launch::async, [&first] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        first.reset();
    });
    EXPECT_FALSE(SingleInstance(socket).waitForLibrary({}, second, 5000));
    releaseSoon.get();
    EXPECT_EQ(second.state(), LibraryLock::State::held);
}

TEST_F(SingleInstanceTest, AHolderThatTookTheArgumentsButNeverAnsweredIsNotSentThemAgain) {
    // A stopped instance: its socket accepts connections, nobody reads them.
    QDir().mkpath(QFileInfo(socket).absolutePath());
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(socket));
    const std::string path = inHome("data/Quillmere/library.lock");
    LibraryLock holder(path);
    LibraryLock launch(path);
    ASSERT_EQ(launch.state(), LibraryLock::State::heldElsewhere);

    SingleInstance launching(socket);
    EXPECT_FALSE(launching.handOff({"--search"}, 300));
    QElapsedTimer waited;
    waited.start();
    EXPECT_FALSE(launching.waitForLibrary({"--search"}, launch, 5000));
    EXPECT_LT(waited.elapsed(), 2000) << "waited on an instance that already had the arguments";
    int connections = 0;
    while (silent.waitForNewConnection(50) || silent.hasPendingConnections()) {
        if (silent.nextPendingConnection()) ++connections;
    }
    EXPECT_EQ(connections, 1) << "a silent instance would act on every copy once it wakes";
}

TEST_F(SingleInstanceTest, TheLockIsNotHandedToChildProcesses) {
    const std::string path = inHome("data/Quillmere/library.lock");
    QProcess child;  // a reader helper started while the library is held, outliving the holder
    {
        LibraryLock held(path);
        ASSERT_EQ(held.state(), LibraryLock::State::held);
        child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        ASSERT_TRUE(child.waitForStarted());
    }
    EXPECT_EQ(LibraryLock(path).state(), LibraryLock::State::held);
    child.kill();
    child.waitForFinished();
}

TEST_F(SingleInstanceTest, ALaunchThatCannotHaveTheLibraryLeavesWithoutTouchingIt) {
    // This test plays a first instance that holds the library but never answers on the socket
    // (stopped, or its main thread busy): the launch waits, then says so and ends.
    LibraryLock holder(LibraryLock::standardPath());
    ASSERT_EQ(holder.state(), LibraryLock::State::held);
    QProcess application;
    application.setProcessEnvironment(applicationEnvironment("offscreen"));
    application.start(QStringLiteral(QX_QUILLMERE_BINARY), {});
    ASSERT_TRUE(application.waitForStarted(5000));
    ASSERT_TRUE(application.waitForFinished(60000)) << "the second launch kept running";
    EXPECT_EQ(application.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(application.readAllStandardError()).contains(LibraryLock::heldElsewhereText()));
    EXPECT_FALSE(std::filesystem::exists(qx::Library::standardPath())) << "the library was opened";
}

}  // namespace
}  // namespace qxtest
