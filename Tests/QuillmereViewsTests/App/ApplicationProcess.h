// The quillmere executable run as a child process of a test, in the test's temporary home,
// with its own runtime folder so that it never meets another instance.
#pragma once

#include "Support/AppTestEnvironment.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <chrono>

namespace qxtest {

inline QProcessEnvironment applicationEnvironment(const QString& platform) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString runtime = QString::fromStdString(home()) + "/.runtime";
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.insert("QT_QPA_PLATFORM", platform);
    environment.insert("QT_LOGGING_RULES", "quillmere.shell.info=true");
    return environment;
}

// Reads the child's error output until `line` appears or `limit` passes.
inline bool waitForLine(QProcess& process, QByteArray& seen, const QByteArray& line,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!seen.contains(line)) {
        if (std::chrono::steady_clock::now() > end || process.state() == QProcess::NotRunning) {
            seen += process.readAllStandardError();
            return seen.contains(line);
        }
        process.waitForReadyRead(100);
        seen += process.readAllStandardError();
    }
    return true;
}

}  // namespace qxtest
