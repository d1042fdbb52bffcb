// Widens a search with the file catalog: for the words of a query it runs five queries at the
// same time (applications by name, folders by name, files matching every word by name or
// content, files matching every anchor word, files matching two of the words), each ended by
// its own time-out, and returns one list: applications, then folders, then files. It finds
// files the library has never read. Search words reach the catalog only as bound values.
//
//   qxapp::SpotlightSearch spotlight(catalog, qxapp::SpotlightSearch::libraryContent(library));
//   spotlight.search({"fattura", "enel"}, {"fattura"}, searchFolders, 60, this,
//                    [this](std::vector<SpotlightSearch::Item> items) { merge(items); });
//
// search() and cancel() are called on the model's thread and deliver there; searchNow() blocks
// and may run on any thread. The static helpers are pure and thread-safe.
#pragma once

#include "QXCore/Text.h"
#include "QXIndex/FileCatalog.h"
#include "QXIndex/FileRecord.h"

#include <QObject>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qx {
class Library;
}

namespace qxapp {

class SpotlightSearch {
public:
    struct Item {
        std::string path;
        std::string name;  // file-system name; an application's display name
        qx::Instant modified{};
        bool isApp = false;         // an application's launcher
        bool folder = false;        // a folder (the catalog's kind)
        int nameMatches = 0;        // search words matching the name (nameMatches())
        bool partial = false;       // only the pairs query found it
        bool moneyChecked = false;  // added by the anchors query while an anchor is a money word

        bool isFolder() const { return !isApp && folder; }
    };

    // Paths of library files whose read text holds a word beginning with `word`, newest first.
    using ContentLookup = std::function<std::vector<std::string>(const std::string& word, int limit)>;

    struct Timeouts {
        std::chrono::milliseconds apps{600}, folders{600}, allWords{900}, anchors{1200}, pairs{900};
    };

    explicit SpotlightSearch(std::shared_ptr<qx::FileCatalog> catalog, ContentLookup content = {});
    ~SpotlightSearch();

    // Runs the search on a worker thread and hands the items to `done` on `context`'s thread.
    // A later search (or cancel()) ends this one's pending queries with empty lists.
    void search(std::vector<std::string> words, std::vector<std::string> anchors, std::vector<std::string> scopes,
                int limit, QObject* context, std::function<void(std::vector<Item>)> done);
    void cancel();
    // The same search, blocking until every query is in (at most the longest time-out).
    std::vector<Item> searchNow(const std::vector<std::string>& words, const std::vector<std::string>& anchors,
                                const std::vector<std::string>& scopes, int limit);

    void setTimeouts(Timeouts timeouts) { timeouts_ = timeouts; }

    // The content lookup over the library's full-text index of read texts.
    static ContentLookup libraryContent(std::shared_ptr<qx::Library> library);

    // A stand-in library record for an item the library does not hold (status indexed,
    // negative id stable for the process).
    static qx::FileRecord record(const Item& item);
    // Hidden, library, package or developer-tool territory.
    static bool isNoise(std::string_view path);
    // The word's slug begins with one of moneyPrefixes().
    static bool isMoneyWord(std::string_view word);
    // Words (0 to all) whose slug is a prefix of a token of the name without its extension;
    // "FatturaGoogle" counts as "Fattura Google".
    static int nameMatches(std::string_view name, const std::vector<std::string>& words);
    // Words of at least 2 characters, each without double quotes.
    static std::vector<std::string> cleanWords(const std::vector<std::string>& words);
    static std::vector<std::string> appFolders();
    static const std::array<std::string_view, 7>& moneyPrefixes();
    static const std::unordered_set<std::string>& noiseExtensions();

    // The five catalog conditions of a search (exposed for tests): content matches are looked
    // up through `content` for each word and money prefix.
    struct Plan {
        qx::FileCatalog::Match apps, folders, allWords;
        std::optional<qx::FileCatalog::Match> anchors, pairs;
        bool moneyAnchor = false;
    };
    static Plan plan(const std::vector<std::string>& cleanedWords, const std::vector<std::string>& anchors,
                     const ContentLookup& content);

    // The merge of the five lists (exposed for tests).
    static std::vector<Item> merge(std::vector<Item> apps, std::vector<Item> folders, std::vector<Item> allWords,
                                   std::vector<Item> anchors, std::vector<Item> pairs, size_t wordCount,
                                   bool moneyAnchor);

    // State shared with the worker threads of running searches (internal).
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    Timeouts timeouts_;
};

}  // namespace qxapp
