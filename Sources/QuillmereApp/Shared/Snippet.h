// The excerpt of a file's text around the first query word found, with every query word in
// bold, shown under a search result. Words are matched ignoring case and accents ("citta"
// finds "Città"); words of one or two characters are skipped. The excerpt keeps `radius`
// characters on each side of the match, line breaks turned into spaces, with "…" where it
// was cut. The file's text is untrusted: html() escapes it, and only our <b> tags are markup.
//
//   if (auto s = qxapp::Snippet::make(QString::fromStdString(record.text), words, 48))
//       label->setText(s->html());          // label in Qt::RichText
//
// Pure functions; any thread.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace qxapp {

class Snippet final {
public:
    struct Range {
        qsizetype start = 0;
        qsizetype length = 0;
        bool operator==(const Range&) const = default;
    };

    // A stretch of `text` drawn in one weight.
    struct Run {
        QString text;
        bool bold = false;
    };

    QString text;       // the excerpt, plain
    QList<Range> bold;  // UTF-16 ranges of `text`, in the order found (term by term)

    static std::optional<Snippet> make(const QString& text, const QStringList& terms, int radius);

    // The excerpt cut where the weight changes, in reading order, overlapping ranges merged.
    QList<Run> runs() const;
    // The excerpt as rich text: every character escaped, bold runs wrapped in <b>…</b>.
    QString html() const;
    // The bold parts, in reading order, overlaps merged (for tests and accessibility).
    QStringList boldParts() const;
};

}  // namespace qxapp
