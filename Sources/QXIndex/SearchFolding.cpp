/*
 * Folds one record into the strings and flags a search compares. The fields are joined with spaces
 * before slugging, so words of neighbouring fields do not run together, and a missing sender or
 * place counts as an empty string.
 */
#include "QXIndex/SearchFolding.h"

#include "QXCore/Slug.h"
#include "QXCore/Text.h"
#include "QXIndex/QueryInterpreter.h"
#include "QXIndex/SearchEngine.h"

namespace qx {

namespace {

bool mentionsMoney(const FileRecord& record) {
    const std::string haystack =
        text::lowercased(record.name() + " " + text::graphemePrefix(record.text, SearchEngine::moneyTextLength));
    // Each word is sought as a substring, so it also counts inside a longer word.
    for (const std::string& word : SearchEngine::moneyWords())
        if (haystack.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace

SearchFolding SearchFolding::of(const FileRecord& record) {
    SearchFolding f;
    const std::string name = record.name();
    f.words = Slug::make(name + " " + record.source.value_or("") + " " + record.details);
    f.mentions = Slug::make(record.summary + " " + record.details + " " + name + " " +
                            text::graphemePrefix(record.text, SearchEngine::mentionTextLength));
    f.source = Slug::make(record.source.value_or(""));
    f.placeKey = QueryInterpreter::cityKey(Slug::make(record.place.value_or("")));
    f.money = record.kind == FileKind::document && mentionsMoney(record);
    // A character is at least a byte: a text no longer in bytes is shown whole.
    f.shownTextBytes = static_cast<int64_t>(record.text.size());
    // Bytes are compared first because counting graphemes is slower: 3200 bytes of accented text
    // may hold only 2900 characters and are then kept whole.
    if (record.text.size() > shownTextLength && text::graphemeCount(record.text) > shownTextLength)
        f.shownTextBytes = static_cast<int64_t>(text::graphemePrefix(record.text, shownTextLength).size());
    return f;
}

}  // namespace qx
