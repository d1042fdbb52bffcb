/*
 * Cuts a window around the earliest match of a search term and marks all matches inside it.
 * Matching runs on a folded copy, where case and accents are gone, and an index per folded unit
 * leads each match back to the original text. make folds twice: the whole text to find the window,
 * then the finished window to find the bold ranges. runs turns those ranges, which may overlap,
 * into alternating stretches, and html and boldParts build on it.
 */
#include "QuillmereApp/Shared/Snippet.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

namespace qxapp {

namespace {

// A text folded for matching (case folded, accents dropped) with, for every folded unit,
// the index of the unit of the original it came from.
struct Folded {
    QString text;
    // As long as text, one entry per UTF-16 unit, and rising, since fold appends to both together.
    std::vector<qsizetype> origin;
};

bool isMark(char32_t c) {
    const auto category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

// The base letter of a precomposed character ("à" → "a"), following canonical decompositions.
char32_t baseOf(char32_t c) {
    // Stops at the first character without a canonical decomposition. Compatibility forms such as
    // the ligature "ﬁ" are therefore kept as they are.
    for (int depth = 0; depth < 4; ++depth) {
        if (QChar::decompositionTag(c) != QChar::Canonical) break;
        const QString parts = QChar::decomposition(c);
        if (parts.isEmpty()) break;
        c = parts.at(0).isHighSurrogate() && parts.size() > 1 ? QChar::surrogateToUcs4(parts.at(0), parts.at(1))
                                                              : parts.at(0).unicode();
    }
    return c;
}

Folded fold(const QString& text) {
    Folded out;
    out.text.reserve(text.size());
    out.origin.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size();) {
        char32_t c = text.at(i).unicode();
        qsizetype width = 1;
        // A valid surrogate pair is read as one character; a lone surrogate passes through as a
        // single unit.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            width = 2;
        }
        // Marks leave no folded unit, so an "e" followed by a combining accent folds to a plain
        // "e", as the precomposed "é" does.
        if (!isMark(c)) {
            const char32_t folded = QChar::toCaseFolded(baseOf(c));
            const QString piece = QString::fromUcs4(&folded, 1);
            for (QChar unit : piece) {
                out.text.append(unit);
                out.origin.push_back(i);
            }
        }
        i += width;
    }
    return out;
}

// Original range [start, end) of the folded match [at, at + length).
std::pair<qsizetype, qsizetype> originalRange(const Folded& f, qsizetype at, qsizetype length, qsizetype textSize) {
    const qsizetype start = f.origin[size_t(at)];
    // The end is where the next folded unit came from, not the last matched unit plus one, so
    // dropped marks stay with their letter. In "e", combining accent, "x", the origins are 0 and
    // 2, and a match of "e" gives [0, 2).
    const qsizetype end = at + length < f.text.size() ? f.origin[size_t(at + length)] : textSize;
    return {start, end};
}

qsizetype graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

// Every grapheme boundary of `text`, 0 and text.size() included.
std::vector<qsizetype> graphemeBoundaries(const QString& text) {
    std::vector<qsizetype> out{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary())
        if (at > out.back()) out.push_back(at);
    if (out.back() != text.size()) out.push_back(text.size());
    return out;
}

// Spaces, tabs and the other space separators; line breaks are not horizontal space.
bool isHorizontalSpace(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

}  // namespace

std::optional<Snippet> Snippet::make(const QString& text, const QStringList& terms, int radius) {
    QStringList kept;
    // Terms of one or two graphemes are ignored: "di" is dropped, "via" is kept. If none remains
    // there is no snippet.
    for (const QString& term : terms)
        if (graphemeCount(term) > 2) kept << term;
    if (text.isEmpty() || kept.isEmpty()) return std::nullopt;

    QString flat = text;
    // One unit replaces one unit, so offsets in flat are offsets in text too.
    flat.replace(u'\n', u' ');
    const Folded folded = fold(flat);

    // The earliest occurrence; on a tie the term listed first wins.
    std::optional<std::pair<qsizetype, qsizetype>> first;
    for (const QString& term : kept) {
        const QString needle = fold(term).text;
        if (needle.isEmpty()) continue;
        const qsizetype at = folded.text.indexOf(needle);
        if (at < 0) continue;
        const auto range = originalRange(folded, at, needle.size(), flat.size());
        if (!first || range.first < first->first) first = range;
    }
    if (!first) return std::nullopt;

    const std::vector<qsizetype> bounds = graphemeBoundaries(flat);
    const qsizetype last = qsizetype(bounds.size()) - 1;  // index of the end boundary
    // The last boundary at or before the match's start and, below, the first at or after its end,
    // so a match inside a grapheme widens to the whole of it.
    const qsizetype startG =
        qsizetype(std::upper_bound(bounds.begin(), bounds.end(), first->first) - bounds.begin()) - 1;
    const qsizetype endG = qsizetype(std::lower_bound(bounds.begin(), bounds.end(), first->second) - bounds.begin());
    // The radius counts graphemes, clamped to the text. For 100 plain letters, a match at [60, 65)
    // and radius 48, the window is [12, 100): an ellipsis in front and none behind.
    const qsizetype from = bounds[size_t(std::max<qsizetype>(0, startG - std::max(radius, 0)))];
    const qsizetype to = bounds[size_t(std::min(last, endG + std::max(radius, 0)))];

    QString window = flat.mid(from, to - from);
    qsizetype lead = 0;
    while (lead < window.size() && isHorizontalSpace(window.at(lead))) ++lead;
    qsizetype trail = window.size();
    while (trail > lead && isHorizontalSpace(window.at(trail - 1))) --trail;
    window = window.mid(lead, trail - lead);
    // Tested against the window's limits before trimming, so trimmed spaces alone bring no
    // ellipsis.
    if (from > 0) window.prepend(u'…');
    if (to < flat.size()) window.append(u'…');

    Snippet snippet;
    snippet.text = window;
    // Trimming and the leading ellipsis have shifted the offsets, so the matches are searched
    // again in the final string.
    const Folded result = fold(window);
    for (const QString& term : kept) {
        const QString needle = fold(term).text;
        if (needle.isEmpty()) continue;
        for (qsizetype at = result.text.indexOf(needle); at >= 0;
             at = result.text.indexOf(needle, at + needle.size())) {
            const auto [start, end] = originalRange(result, at, needle.size(), window.size());
            // Matches of one term do not overlap, but those of two terms can, and the ranges are
            // not sorted.
            snippet.bold.append({start, end - start});
        }
    }
    return snippet;
}

QList<Snippet::Run> Snippet::runs() const {
    // One flag per unit merges overlapping ranges: [0, 4) and [2, 6) in a text of 8 give a bold
    // run of 6 and a regular one of 2. Joined together, the runs give back the text.
    std::vector<bool> bolded(size_t(text.size()), false);
    for (const auto& r : bold)
        for (qsizetype i = r.start; i < r.start + r.length && i < text.size(); ++i) bolded[size_t(i)] = true;
    QList<Run> out;
    for (qsizetype i = 0; i < text.size();) {
        qsizetype j = i;
        while (j < text.size() && bolded[size_t(j)] == bolded[size_t(i)]) ++j;
        out.append({text.mid(i, j - i), bolded[size_t(i)]});
        i = j;
    }
    return out;
}

QString Snippet::html() const {
    QString out;
    for (const Run& run : runs()) {
        // Escaped run by run before the tags go around it, so that the tags themselves are not
        // escaped.
        const QString part = run.text.toHtmlEscaped();
        out += run.bold ? QStringLiteral("<b>") + part + QStringLiteral("</b>") : part;
    }
    return out;
}

QStringList Snippet::boldParts() const {
    QStringList out;
    // Takes merged runs, so matches that touch or overlap come out as one part.
    for (const Run& run : runs())
        if (run.bold) out << run.text;
    return out;
}

}  // namespace qxapp
