/*
 * Turns dates, paths, names, counts and sizes into the Italian text shown to the user, whatever
 * the system's language. Dates go through format() and one shared locale. Folder paths go through
 * folderTrail(), which shortens them against the root or the home folder; trail() and meta() build
 * on it. The functions keep no state besides that locale, and their results are for display, not
 * for use as paths or names.
 */
#include "QuillmereApp/Shared/Fmt.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QStringList>
#include <QTextDocument>

#include <chrono>

namespace qxapp {

namespace {

const QLocale& italian() {
    static const QLocale locale(QLocale::Italian, QLocale::Italy);
    return locale;
}

QString format(qx::Instant date, const char* pattern) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    // The date is read in the local time zone, so the same instant can fall on different days on
    // two machines.
    return italian().toString(QDateTime::fromMSecsSinceEpoch(ms), QString::fromLatin1(pattern));
}

// A lone "/" is kept, since it is the root folder and not a trailing slash.
QString withoutTrailingSlashes(QString path) {
    while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    return path;
}

// The part of `folder` below `base` when `folder` is `base` or lies inside it, compared by
// whole components; none otherwise.
std::optional<QString> below(const QString& folder, const QString& base) {
    const QString b = withoutTrailingSlashes(base);
    // An empty base would otherwise count as a prefix of every absolute path.
    if (b.isEmpty()) return std::nullopt;
    // The general test below looks for a slash after the base, which fails for "/" because it
    // already ends in one.
    if (b == QLatin1String("/")) return folder.startsWith(u'/') ? std::optional(folder) : std::nullopt;
    if (folder == b) return QString();
    // With base "/home/u", the folder "/home/u/Casa" gives "/Casa", while "/home/user2" has an "s"
    // after the prefix and gives none. Equality was handled above, so the folder is longer than
    // the base and at() stays in range.
    if (folder.startsWith(b) && folder.at(b.size()) == u'/') return folder.mid(b.size());
    return std::nullopt;
}

bool isMonthOnly(const qx::FileRecord& record) {
    // Seven characters, as in "2024-03", hold a year and a month but no day.
    return record.docDate && QString::fromStdString(*record.docDate).size() == 7;
}

// Trailing zeros of a fraction dropped: "1,20" reads "1,2", "2,00" reads "2".
QString decimal(double value, int digits) {
    QString text = italian().toString(value, 'f', digits);
    const QString point = italian().decimalPoint();
    // Zeros are cut only after a decimal point; a whole "120" must not become "12".
    if (digits > 0 && text.contains(point)) {
        while (text.endsWith(u'0')) text.chop(1);
        if (text.endsWith(point)) text.chop(point.size());
    }
    return text;
}

}  // namespace

QString Fmt::day(qx::Instant date) {
    return format(date, "d MMM yyyy");
}
QString Fmt::longDay(qx::Instant date) {
    return format(date, "d MMMM yyyy");
}
QString Fmt::time(qx::Instant date) {
    return format(date, "HH:mm");
}
QString Fmt::monthYear(qx::Instant date) {
    return format(date, "MMM yyyy");
}
QString Fmt::longMonthYear(qx::Instant date) {
    return format(date, "MMMM yyyy");
}

QString Fmt::folderTrail(const QString& path, const std::optional<QString>& root) {
    return folderTrail(path, root, QDir::homePath());
}

QString Fmt::folderTrail(const QString& path, const std::optional<QString>& root, const QString& home) {
    const QString file = withoutTrailingSlashes(path);
    const qsizetype slash = file.lastIndexOf(u'/');
    // The last component is dropped as the file's name. A file directly under "/" keeps "/" as its
    // folder, and a bare name has none.
    const QString folder = slash < 0 ? QString() : file.left(slash == 0 ? 1 : slash);

    std::optional<QString> rest;
    // The root is tried before the home folder: with root "/home/u/Archivio", the file
    // "/home/u/Archivio/Casa/a.pdf" reads "Casa", not "Archivio › Casa". A file right in the root
    // gives an empty trail, not the full path.
    if (root) rest = below(folder, *root);
    if (!rest) rest = below(folder, home);
    QStringList pieces = rest.value_or(folder).split(u'/', Qt::SkipEmptyParts);
    for (QString& piece : pieces)
        if (piece == QLatin1String("Downloads")) piece = QStringLiteral("Download");
    // Only the three innermost folders stay: A, B, C, D reads "B › C › D".
    if (pieces.size() > 3) pieces = pieces.mid(pieces.size() - 3);
    return pieces.join(QStringLiteral(" › "));
}

QString Fmt::trail(const QString& folder, const std::optional<QString>& root) {
    // The added "x" stands in for the file name that folderTrail() drops, so the folder itself
    // stays in the trail.
    return folderTrail(withoutTrailingSlashes(folder) + QStringLiteral("/x"), root);
}

QString Fmt::shortDate(const qx::FileRecord& record) {
    // A document that names only a month is shown without a day, unless a capture date exists.
    if (!record.captureDate && isMonthOnly(record)) return monthYear(record.displayDate());
    return day(record.displayDate());
}

QString Fmt::meta(const qx::FileRecord& record, const std::optional<QString>& root) {
    QString line = folderTrail(QString::fromStdString(record.path), root) + QStringLiteral(" · ") + shortDate(record);
    if (record.status == qx::FileRecord::Status::proposed) line += QStringLiteral(" · non ancora ordinato");
    return line;
}

QString Fmt::dateExplanation(const qx::FileRecord& record) {
    // The order decides which source is named: the shot for photos, then the document, then a
    // screenshot's name. The file's own date is the last resort and is read directly from
    // fileDate.
    if (record.captureDate && record.kind == qx::FileKind::photo)
        return longDay(record.displayDate()) + QStringLiteral(" (dallo scatto)");
    if (record.docDate) {
        const QString date = isMonthOnly(record) ? longMonthYear(record.displayDate()) : longDay(record.displayDate());
        return date + QStringLiteral(" (letta nel documento)");
    }
    if (record.kind == qx::FileKind::screenshot)
        return longDay(record.displayDate()) + QStringLiteral(" (dal nome del file)");
    return longDay(record.fileDate) + QStringLiteral(" (data del file)");
}

QString Fmt::name(const QString& text) {
    QString shown = text;
    for (QChar& c : shown) {
        const char16_t u = c.unicode();
        // These are Unicode's invisible direction controls, which could reorder a name as it is
        // drawn. Replacing them one for one makes them visible and keeps the length.
        if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F || u == 0x061C)
            c = QChar(0xFFFD);
    }
    return shown;
}

QString Fmt::name(const std::string& text) {
    return name(QString::fromStdString(text));
}

QString Fmt::plainToolTip(const QString& text) {
    if (text.isEmpty()) return text;  // an empty tooltip means none
    // Qt reads a tooltip that looks like markup as rich text; converting it first makes a name
    // with "<b>" in it show literally, and lets long text wrap.
    return Qt::convertFromPlainText(name(text), Qt::WhiteSpaceNormal);
}

QString Fmt::count(int64_t value) {
    return italian().toString(qlonglong(value));
}

QString Fmt::fileSize(int64_t bytes) {
    if (bytes == 0) return QStringLiteral("Zero KB");
    const double b = double(bytes);
    // Taken from the double, as negating the smallest int64_t would overflow.
    const double magnitude = b < 0 ? -b : b;
    if (magnitude < 1000) return count(bytes) + QStringLiteral(" byte");
    // Each limit lies where rounding would reach 1000 of the unit: 999,499 bytes read "999 KB",
    // while 999,500 read "1 MB" and not "1000 KB".
    if (magnitude < 999'500) return decimal(b / 1e3, 0) + QStringLiteral(" KB");
    if (magnitude < 999'950'000) return decimal(b / 1e6, 1) + QStringLiteral(" MB");
    if (magnitude < 999'995'000'000) return decimal(b / 1e9, 2) + QStringLiteral(" GB");
    return decimal(b / 1e12, 2) + QStringLiteral(" TB");
}

}  // namespace qxapp
