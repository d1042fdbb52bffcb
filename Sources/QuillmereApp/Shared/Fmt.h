// The short Italian texts the views make from dates, numbers, sizes and stored files: five
// it_IT date formats in the machine's time zone, the folder "trail" (at most the last three
// folder names, joined by " › "), the one-line summary under a search result, and the
// sentence that says where a file's date comes from.
//
//   qxapp::Fmt::day(record.fileDate);                          // "3 mar 2024"
//   qxapp::Fmt::folderTrail(path, settings.organizedRoot());   // "Documenti › Fatture › 2024"
//   qxapp::Fmt::meta(record, root);                            // "Fatture · 3 mar 2024"
//   qxapp::Fmt::count(1234);                                   // "1.234"
//
// Pure functions of their arguments, the time zone and the home folder; any thread.
#pragma once

#include "QXCore/Text.h"
#include "QXIndex/FileRecord.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace qxapp {

class Fmt final {
public:
    static QString day(qx::Instant date);            // "3 mar 2024"
    static QString longDay(qx::Instant date);        // "3 marzo 2024"
    static QString time(qx::Instant date);           // "09:41"
    static QString monthYear(qx::Instant date);      // "mar 2024"
    static QString longMonthYear(qx::Instant date);  // "marzo 2024"

    // The trail of the folder holding `path`: relative to `root` when the folder lies in it,
    // else relative to the home folder when it lies there, else the whole folder path; split
    // into folder names, "Downloads" shown as "Download", the last three joined by " › ".
    // "Lies in" compares whole path components: a home "/home/al" does not contain
    // "/home/alice". Empty for a file directly in the root or the home folder.
    static QString folderTrail(const QString& path, const std::optional<QString>& root = std::nullopt);
    static QString folderTrail(const QString& path, const std::optional<QString>& root, const QString& home);
    // The trail of `folder` itself, its own name last; empty for the root.
    static QString trail(const QString& folder, const std::optional<QString>& root = std::nullopt);

    // The month and year for a document dated only by month, else day, month and year.
    static QString shortDate(const qx::FileRecord& record);
    // Trail · short date, and " · non ancora ordinato" for a proposed file.
    static QString meta(const qx::FileRecord& record, const std::optional<QString>& root = std::nullopt);
    // The long date and, in brackets, where it was read.
    static QString dateExplanation(const qx::FileRecord& record);

    // A file, folder or project name as every view draws it. Bidirectional control characters
    // (U+202A-U+202E, U+2066-U+2069, U+200E, U+200F, U+061C) can make "fattura\u202Efdp.exe"
    // read "fattura exe.pdf"; each is shown as "\uFFFD" instead, so a name always reads in its
    // own order. Only for showing: the stored name is left as it is.
    static QString name(const QString& text);
    static QString name(const std::string& text);
    // A tooltip made from a name or any text a user or a file supplied: Qt renders a tooltip
    // that looks like markup as rich text ("<img width=900>" would draw), so it is escaped and
    // handed over as plain text. Bidirectional controls are shown as by name().
    static QString plainToolTip(const QString& text);

    // An integer with the Italian grouping ("12.345").
    static QString count(int64_t value);
    // A file size in decimal units the way file managers write it: "Zero KB", "512 byte",
    // "12 KB", "1,2 MB", "3,45 GB".
    static QString fileSize(int64_t bytes);
};

}  // namespace qxapp
