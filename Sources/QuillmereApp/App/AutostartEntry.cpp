/*
 * Keeps the login-start setting in one desktop entry file, whose presence and content are the
 * whole state. Enabling writes the file anew, disabling deletes it, and both then read it back
 * through isEnabled(), so the result reflects what is on disk.
 */
#include "QuillmereApp/App/AutostartEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace qxapp {

namespace {

// Exec= quoting as freedesktop desktop entries require it: the path in double quotes, with '"', '`',
// '$' and '\' escaped; then the escaping of string values doubles each backslash again.
QString quotedProgram(const QString& program) {
    // The two passes add up: "$" becomes "\$" and then "\\$", while a single backslash in the path
    // ends up as four.
    QString quoted;
    for (QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
        quoted += c;
    }
    quoted = u'"' + quoted + u'"';
    return quoted.replace(u'\\', QStringLiteral("\\\\"));
}

}  // namespace

AutostartEntry::AutostartEntry(QString program)
    : program_(program.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(program)) {}

QString AutostartEntry::entryPath() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME such as "conf" is ignored like an unset one, since it would
    // depend on the working directory.
    if (config.isEmpty() || !QDir::isAbsolutePath(config)) config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/quillmere.desktop");
}

bool AutostartEntry::isEnabled() const {
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly)) return false;
    // A desktop entry switched off by the desktop's own settings says Hidden=true.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        // 7 and 26 are the lengths of the two key prefixes, "=" included, so mid() leaves just the
        // value.
        if (trimmed.startsWith("Hidden=") && trimmed.mid(7).trimmed() == "true") return false;
        if (trimmed.startsWith("X-GNOME-Autostart-enabled=") && trimmed.mid(26).trimmed() == "false") return false;
    }
    return true;
}

bool AutostartEntry::setEnabled(bool enabled) const {
    const QString path = entryPath();
    if (!enabled) {
        // A missing entry already counts as off, so only a failed removal is an error.
        if (QFileInfo::exists(path) && !QFile::remove(path)) return false;
        return !isEnabled();
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    // QSaveFile writes to a temporary file and replaces the entry on commit, so a failure midway
    // leaves the earlier entry intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QString entry = QStringLiteral(
                              "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Quillmere\n"
                              "Comment=Ordina i file e li ritrova da una frase\n"
                              "Exec=%1 --autostart\n"
                              "Icon=quillmere\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n")
                              .arg(quotedProgram(program_));
    file.write(entry.toUtf8());
    // commit() also reports an earlier failed write. It must run before isEnabled(), which would
    // otherwise read the old entry.
    return file.commit() && isEnabled();
}

}  // namespace qxapp
