/*
 * Sends messages to one of three Qt logging categories, each wrapped in a shared AppLog made on
 * first use. Info and above are on by default.
 */
#include "QuillmereApp/Model/AppLog.h"

namespace qxapp {

namespace {
Q_LOGGING_CATEGORY(searchCategory, "io.quillmere.ricerca", QtInfoMsg)
Q_LOGGING_CATEGORY(libraryCategory, "io.quillmere.archivio", QtInfoMsg)
Q_LOGGING_CATEGORY(modelsCategory, "io.quillmere.modelli", QtInfoMsg)
}

const AppLog& AppLog::library() {
    static const AppLog log(libraryCategory());
    return log;
}

const AppLog& AppLog::models() {
    static const AppLog log(modelsCategory());
    return log;
}

const AppLog& AppLog::search() {
    static const AppLog log(searchCategory());
    return log;
}

void AppLog::info(const QString& message) const {
    // The message is passed as an argument, not as the format, so a percent sign in it prints as
    // it is.
    if (category_.isInfoEnabled()) QMessageLogger().info(category_, "%s", qUtf8Printable(message));
}

void AppLog::warning(const QString& message) const {
    if (category_.isWarningEnabled()) QMessageLogger().warning(category_, "%s", qUtf8Printable(message));
}

QString AppLog::privateText(const QString&) {
    return QStringLiteral("<private>");
}

}  // namespace qxapp
