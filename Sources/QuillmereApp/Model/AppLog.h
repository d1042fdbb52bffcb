// The application's log: one subsystem ("io.quillmere") and a category per area, written
// through Qt's logging so the journal (or stderr) receives it.
//
//   AppLog::search().info(QStringLiteral("cerco: %1").arg(AppLog::privateText(query)));
//
// Text the user typed is private: privateText() stands in for it, so it never reaches the
// log in the clear. Thread-safe.
#pragma once

#include <QLoggingCategory>
#include <QString>

namespace qxapp {

class AppLog {
public:
    explicit AppLog(const QLoggingCategory& category) : category_(category) {}

    // The category "ricerca": search timings and counts.
    static const AppLog& search();
    // The category "archivio": the library's and the journal's failures in full (SQLite's own
    // text, which the person is spared).
    static const AppLog& library();
    // The category "modelli": model downloads, their failures with the technical detail.
    static const AppLog& models();

    void info(const QString& message) const;
    void warning(const QString& message) const;

    // What the log shows in place of private text.
    static QString privateText(const QString& text);

private:
    const QLoggingCategory& category_;
};

}  // namespace qxapp
