/*
 * Turns the words of a query into catalog conditions, runs them side by side and folds the answers
 * into one ordered list. Blocking and background searches share one path: execute() cleans the
 * words, plan() builds the conditions, runQuery() reads the catalog once per condition on a thread
 * of its own, and merge() joins the lists. Cancelling rests on a shared counter: a run keeps the
 * number it was given and is stale once the counter has moved on. That state is held by
 * shared_ptr, so a background run may outlive the object that started it.
 */
#include "QuillmereApp/Model/SpotlightSearch.h"

#include "QXCore/FilePath.h"
#include "QXCore/FileTypes.h"
#include "QXCore/Slug.h"
#include "QXIndex/Library.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <future>

namespace qxapp {

using qx::FileCatalog;
using Match = FileCatalog::Match;

namespace {
// Every query reads at most this many results, newest first.
constexpr int maxResultsRead = 400;
// Limits on items kept after noise is dropped, while maxResultsRead bounds what is read before
// that.
constexpr int appLimit = 8;
constexpr int folderLimit = 12;
// As large as maxResultsRead, so this limit cuts nothing off the anchors query.
constexpr int anchorLimit = 400;
// Content matches looked up per word.
constexpr int contentLimit = 400;
}  // namespace

// Owned jointly by the search object and its running workers. The constructor sets catalog and
// content before any worker exists; afterwards they are only read, so the counter alone has to be
// atomic.
struct SpotlightSearch::Shared {
    std::shared_ptr<FileCatalog> catalog;
    // Called from plan(), hence on a pool thread during search(): the function must not rely on
    // the main thread.
    ContentLookup content;
    // Number of the latest search or cancel. The first search gets 1.
    std::atomic<uint64_t> generation{0};
};

SpotlightSearch::SpotlightSearch(std::shared_ptr<FileCatalog> catalog, ContentLookup content)
    : shared_(std::make_shared<Shared>()) {
    shared_->catalog = std::move(catalog);
    shared_->content = std::move(content);
}

// Does not wait for a running search. It makes the run stale, and the worker's own reference keeps
// Shared alive until it ends.
SpotlightSearch::~SpotlightSearch() {
    cancel();
}

// Stems rather than whole words, so "fattur" covers both "fattura" and "fatture". isMoneyWord()
// compares them with slugs and plan() searches names and texts for them, so a new entry has to be
// written in slug form.
const std::array<std::string_view, 7>& SpotlightSearch::moneyPrefixes() {
    static const std::array<std::string_view, 7> prefixes{"fattur",  "invoice",  "ricevut", "receipt",
                                                          "bollett", "scontrin", "billing"};
    return prefixes;
}

// Entries must be lowercase, because merge() lowercases a file's extension before looking it up
// here. A listed extension alone does not drop a file: one whose name matches a search word stays.
const std::unordered_set<std::string>& SpotlightSearch::noiseExtensions() {
    static const std::unordered_set<std::string> set{
        "swift", "py",   "js",  "ts",        "tsx",     "jsx",  "json", "xml", "yml", "yaml", "plist", "rb",
        "go",    "java", "kt",  "c",         "cpp",     "h",    "m",    "rs",  "php", "sh",   "sql",   "css",
        "scss",  "lock", "log", "xcstrings", "strings", "toml", "ini",  "cfg", "map", "svg",  "ipynb"};
    return set;
}

std::vector<std::string> SpotlightSearch::appFolders() {
    return FileCatalog::applicationFolders();
}

// Judges the path by its components alone, without touching the disk. Comparisons are
// case-sensitive and, but for the package extensions, against whole components.
bool SpotlightSearch::isNoise(std::string_view path) {
    static const std::array<std::string_view, 5> packages{"app", "framework", "bundle", "scriv", "photoslibrary"};
    static const std::array<std::string_view, 4> noiseFolders{"node_modules", "DerivedData", "site-packages",
                                                              "__pycache__"};
    const std::vector<std::string> parts = qx::filepath::components(path);
    // The last component counts too, so a hidden file in a visible folder is noise.
    for (const std::string& part : parts)
        if (part.starts_with(".")) return true;
    // Paths under /System/Applications are spared this test, but not the others.
    if (!path.starts_with("/System/Applications"))
        for (const std::string& part : parts)
            if (part == "Library") return true;
    // The last component is left out: "/Applications/Foo.app" itself passes, while
    // "/Applications/Foo.app/Contents/x" lies inside a package and is noise.
    if (parts.size() >= 2)
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            size_t dot = parts[i].find_last_of('.');
            if (dot == std::string::npos) continue;
            std::string_view ext = std::string_view(parts[i]).substr(dot + 1);
            if (std::find(packages.begin(), packages.end(), ext) != packages.end()) return true;
        }
    for (const std::string& part : parts)
        if (std::find(noiseFolders.begin(), noiseFolders.end(), part) != noiseFolders.end()) return true;
    return false;
}

// The test runs on the slug, so a word whose slug is empty is no money word.
bool SpotlightSearch::isMoneyWord(std::string_view word) {
    const std::string slug = qx::Slug::make(word);
    for (std::string_view prefix : moneyPrefixes())
        if (slug.starts_with(prefix)) return true;
    return false;
}

// Cuts the name into slug tokens and counts the words that begin one. "FatturaGoogle.pdf" gives
// the tokens "fattura" and "google", so the words "fatt", "goo" and "enel" count 2. A word counts
// once however many tokens it begins, which lets merge() compare the result with the number of
// words.
int SpotlightSearch::nameMatches(std::string_view name, const std::vector<std::string>& words) {
    const std::string stem = qx::filepath::withoutExtension(name);
    // "FatturaGoogle" reads as two words.
    std::string spaced;
    spaced.reserve(stem.size() + 8);
    for (size_t i = 0; i < stem.size(); ++i) {
        spaced.push_back(stem[i]);
        // Only an ASCII lowercase letter followed by an ASCII uppercase one is split: "PDFReport"
        // stays one token.
        if (i + 1 < stem.size() && stem[i] >= 'a' && stem[i] <= 'z' && stem[i + 1] >= 'A' && stem[i + 1] <= 'Z')
            spaced.push_back(' ');
    }
    std::vector<std::string> tokens;
    const std::string slug = qx::Slug::make(spaced);
    size_t start = 0;
    // start may equal the size, for an empty slug or after a final dash; substr() then returns an
    // empty token, which is dropped.
    while (start <= slug.size()) {
        size_t dash = slug.find('-', start);
        std::string token = slug.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
        if (!token.empty()) tokens.push_back(std::move(token));
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    int count = 0;
    for (const std::string& word : words) {
        const std::string wordSlug = qx::Slug::make(word);
        // An empty slug is a prefix of every token and would count as a match for any name.
        if (wordSlug.empty()) continue;
        for (const std::string& token : tokens)
            if (token.starts_with(wordSlug)) {
                ++count;
                break;
            }
    }
    return count;
}

// Counts graphemes, not bytes, so a single accented letter is too short although it takes several
// bytes. Order and duplicates are kept.
std::vector<std::string> SpotlightSearch::cleanWords(const std::vector<std::string>& words) {
    std::vector<std::string> cleaned;
    for (const std::string& word : words) {
        // The length counts before the quotes go: a quoted single letter stays.
        if (qx::text::graphemeCount(word) < 2) continue;
        std::string kept;
        for (char c : word)
            if (c != '"') kept.push_back(c);
        cleaned.push_back(std::move(kept));
    }
    return cleaned;
}

// Content lookups happen here, one after another, before the first catalog query starts. Each word
// costs one, each ordinary anchor one more, and each money anchor one per money prefix.
SpotlightSearch::Plan SpotlightSearch::plan(const std::vector<std::string>& words,
                                            const std::vector<std::string>& anchors, const ContentLookup& content) {
    // Without a lookup the path list is empty, which leaves a word to be matched by name.
    auto contentOf = [&](const std::string& word) {
        return Match::pathIn(content ? content(word, contentLimit) : std::vector<std::string>{});
    };
    // A file whose name holds the word anywhere, or whose text holds a word beginning with it.
    auto wordClause = [&](const std::string& word) { return Match::any({Match::nameContains(word), contentOf(word)}); };

    Plan plan;
    std::vector<Match> nameClauses, wordClauses;
    // Applications and folders are matched by name only. The word clauses are kept for the pairs
    // below, so a word's content is not looked up again there.
    for (const std::string& word : words) {
        nameClauses.push_back(Match::nameContains(word));
        wordClauses.push_back(wordClause(word));
    }
    plan.apps = Match::all(nameClauses);
    plan.folders = Match::all(nameClauses);
    plan.allWords = Match::all(wordClauses);

    if (!anchors.empty()) {
        std::vector<Match> anchorClauses;
        for (const std::string& anchor : anchors) {
            // With the anchors "fattura" and "enel", the first accepts any of the money prefixes
            // in name or text, so an "invoice" file qualifies; the second is an ordinary word
            // clause. Both must hold.
            if (isMoneyWord(anchor)) {
                // Any money word stands for all of them.
                plan.moneyAnchor = true;
                std::vector<Match> prefixes;
                for (std::string_view prefix : moneyPrefixes())
                    prefixes.push_back(
                        Match::any({contentOf(std::string(prefix)), Match::nameContains(std::string(prefix))}));
                anchorClauses.push_back(Match::any(std::move(prefixes)));
            } else {
                anchorClauses.push_back(wordClause(anchor));
            }
        }
        Match joined = Match::all(std::move(anchorClauses));
        // A single money anchor narrows the whole condition to PDFs, images and docx files,
        // including the part that comes from the other anchors.
        if (plan.moneyAnchor)
            joined = Match::all(
                {std::move(joined), Match::any({Match::typeIs("application/pdf"), Match::typePrefix("image/"),
                                                Match::typeIs(std::string(qx::mimeTypeForExtension("docx")))})});
        plan.anchors = std::move(joined);
    }

    // With two words either one is enough, since asking for both would repeat allWords. With one
    // word there is no pairs query, for the same reason.
    if (wordClauses.size() == 2) {
        plan.pairs = Match::any({wordClauses[0], wordClauses[1]});
    } else if (wordClauses.size() >= 3) {
        // Three words give 3 pairs, five give 10. Words after the fifth take no part, which keeps
        // the condition from growing further.
        const size_t n = std::min<size_t>(wordClauses.size(), 5);
        std::vector<Match> pairs;
        for (size_t i = 0; i < n; ++i)
            for (size_t j = i + 1; j < n; ++j) pairs.push_back(Match::all({wordClauses[i], wordClauses[j]}));
        plan.pairs = Match::any(std::move(pairs));
    }
    return plan;
}

// Within the files, hits of the anchors query come first, then those matching all words, then the
// pairs. Items are moved from list to list, so each set of known paths has to be filled before its
// source is emptied.
std::vector<SpotlightSearch::Item> SpotlightSearch::merge(std::vector<Item> apps, std::vector<Item> folders,
                                                          std::vector<Item> allWords, std::vector<Item> anchors,
                                                          std::vector<Item> pairs, size_t wordCount, bool moneyAnchor) {
    // Stricter than the catalog's condition, which finds a word anywhere in the name: for "nel"
    // the catalog returns the folder "Pannelli", but no token begins with "nel", so 0 is not 1 and
    // it goes.
    std::vector<Item> keptFolders;
    for (Item& item : folders)
        if (item.nameMatches == static_cast<int>(wordCount)) keptFolders.push_back(std::move(item));

    std::vector<Item> files;
    if (!anchors.empty()) {
        std::unordered_set<std::string> known;
        for (const Item& item : allWords) known.insert(item.path);
        // A hit that allWords holds too is left to that list, so it keeps its place there and
        // stays unmarked.
        for (Item& item : anchors)
            if (!known.contains(item.path)) {
                item.moneyChecked = moneyAnchor;
                files.push_back(std::move(item));
            }
    }
    for (Item& item : allWords) files.push_back(std::move(item));
    // Partial matches only fill up a short list. The count is taken before the noise filter below:
    // eight files keep the pairs out even if some of them are dropped later.
    if (files.size() <= 7 && !pairs.empty()) {
        std::unordered_set<std::string> known;
        for (const Item& item : files) known.insert(item.path);
        for (Item& item : pairs)
            if (!known.contains(item.path)) {
                item.partial = true;
                item.moneyChecked = false;
                files.push_back(std::move(item));
            }
    }

    // Collected before the folders are moved into the result, which leaves their paths
    // unspecified.
    std::unordered_set<std::string> folderPaths;
    for (const Item& item : keptFolders) folderPaths.insert(item.path);
    const auto& noise = noiseExtensions();
    std::vector<Item> out = std::move(apps);
    for (Item& item : keptFolders) out.push_back(std::move(item));
    for (Item& item : files) {
        // The file queries ask for no particular kind, so they return applications and folders as
        // well. Dropping them here avoids repeats and keeps a folder rejected above from coming
        // back as a file.
        if (item.isApp || item.isFolder() || folderPaths.contains(item.path)) continue;
        std::string ext = qx::text::lowercased(qx::filepath::extension(qx::filepath::lastComponent(item.path)));
        // For "fattura", "fattura.json" stays, while "notes.json" that merely holds the word in
        // its text goes.
        if (item.nameMatches > 0 || !noise.contains(ext)) out.push_back(std::move(item));
    }
    return out;
}

namespace {

// Shared by reference among the query threads. words points at a local of execute(), which
// therefore has to wait for every query before it returns.
struct RunContext {
    std::shared_ptr<FileCatalog> catalog;
    std::function<bool()> cancelled;
    const std::vector<std::string>* words;
    std::chrono::steady_clock::time_point start;
};

// Reads up to maxResultsRead entries, drops the noise and only then cuts to limit, so noise among
// the newest files does not use up the places. A missing catalog or a limit of zero or less gives
// an empty list.
std::vector<SpotlightSearch::Item> runQuery(const RunContext& run, Match match, std::vector<std::string> scopes,
                                            std::optional<FileCatalog::EntryKind> kind, int limit,
                                            std::chrono::milliseconds timeout) {
    std::vector<SpotlightSearch::Item> items;
    if (!run.catalog || limit <= 0) return items;
    FileCatalog::Query query;
    query.match = std::move(match);
    query.scopes = std::move(scopes);
    query.kind = kind;
    query.limit = maxResultsRead;
    // Counted from the start of the whole run, not of this query.
    query.deadline = run.start + timeout;
    query.cancelled = run.cancelled;
    auto found = run.catalog->find(query);
    // A cancelled query delivers nothing; a failed one delivers what it has (nothing).
    if (!found || run.cancelled()) return items;
    for (const FileCatalog::Entry& entry : *found) {
        // Launchers live in hidden XDG folders (~/.local/share/applications): only files are noise.
        if (entry.kind != FileCatalog::EntryKind::application && SpotlightSearch::isNoise(entry.path)) continue;
        SpotlightSearch::Item item;
        item.path = entry.path;
        item.name = entry.name.empty() ? qx::filepath::lastComponent(entry.path) : entry.name;
        item.modified = entry.modified;
        item.isApp = entry.kind == FileCatalog::EntryKind::application;
        item.folder = entry.kind == FileCatalog::EntryKind::folder;
        item.nameMatches = SpotlightSearch::nameMatches(item.name, *run.words);
        items.push_back(std::move(item));
        if (static_cast<int>(items.size()) >= limit) break;
    }
    return items;
}

// Declared ahead because searchNow() and search() call it before its definition.
std::vector<SpotlightSearch::Item> execute(const std::shared_ptr<SpotlightSearch::Shared>& shared, uint64_t generation,
                                           SpotlightSearch::Timeouts timeouts, const std::vector<std::string>& rawWords,
                                           const std::vector<std::string>& anchors,
                                           const std::vector<std::string>& scopes, int limit);

}  // namespace

// Takes a new generation like search() does, so it ends a background search of the same object and
// can itself be ended from another thread.
std::vector<SpotlightSearch::Item> SpotlightSearch::searchNow(const std::vector<std::string>& words,
                                                              const std::vector<std::string>& anchors,
                                                              const std::vector<std::string>& scopes, int limit) {
    const uint64_t generation = ++shared_->generation;
    return execute(shared_, generation, timeouts_, words, anchors, scopes, limit);
}

void SpotlightSearch::search(std::vector<std::string> words, std::vector<std::string> anchors,
                             std::vector<std::string> scopes, int limit, QObject* context,
                             std::function<void(std::vector<Item>)> done) {
    // Taken on the calling thread, so the order of the calls decides which search is current, not
    // the order in which the pool starts them. The time-outs are copied for the same reason: a
    // later setTimeouts() leaves this run alone.
    const uint64_t generation = ++shared_->generation;
    QPointer<QObject> receiver(context);
    QThreadPool::globalInstance()->start([shared = shared_, generation, timeouts = timeouts_, words = std::move(words),
                                          anchors = std::move(anchors), scopes = std::move(scopes), limit, receiver,
                                          done = std::move(done)] {
        // An overtaken run still reaches done, with empty lists for the queries that had not
        // finished.
        auto items = execute(shared, generation, timeouts, words, anchors, scopes, limit);
        // The receiver is looked at on the main thread, where it is deleted, never here.
        QMetaObject::invokeMethod(
            qApp,
            [receiver, done, items = std::move(items)]() mutable {
                if (receiver) done(std::move(items));
            },
            Qt::QueuedConnection);
    });
}

// Returns at once; running queries notice through their cancelled function, which compares the
// counter with their own number.
void SpotlightSearch::cancel() {
    ++shared_->generation;
}

namespace {

std::vector<SpotlightSearch::Item> execute(const std::shared_ptr<SpotlightSearch::Shared>& shared, uint64_t generation,
                                           SpotlightSearch::Timeouts timeouts, const std::vector<std::string>& rawWords,
                                           const std::vector<std::string>& anchors,
                                           const std::vector<std::string>& scopes, int limit) {
    // Only the words are cleaned; anchors go to plan() as given. No usable word means no search,
    // even with anchors.
    const std::vector<std::string> words = SpotlightSearch::cleanWords(rawWords);
    if (words.empty()) return {};
    // The clock starts before plan(), so time spent on content lookups is taken out of every
    // query's time-out.
    RunContext run{shared->catalog, [shared, generation] { return shared->generation.load() != generation; }, &words,
                   std::chrono::steady_clock::now()};
    SpotlightSearch::Plan plan = SpotlightSearch::plan(words, anchors, shared->content);
    using Kind = FileCatalog::EntryKind;
    // std::async copies its arguments, so run goes in through std::cref. The reference holds
    // because the futures are declared after run and waited for below.
    auto apps = std::async(std::launch::async, runQuery, std::cref(run), plan.apps, SpotlightSearch::appFolders(),
                           Kind::application, appLimit, timeouts.apps);
    auto folders = std::async(std::launch::async, runQuery, std::cref(run), plan.folders, scopes, Kind::folder,
                              folderLimit, timeouts.folders);
    auto all = std::async(std::launch::async, runQuery, std::cref(run), plan.allWords, scopes, std::nullopt, limit,
                          timeouts.allWords);
    std::future<std::vector<SpotlightSearch::Item>> anchored, paired;
    if (plan.anchors)
        anchored = std::async(std::launch::async, runQuery, std::cref(run), *plan.anchors, scopes, std::nullopt,
                              anchorLimit, timeouts.anchors);
    if (plan.pairs)
        paired = std::async(std::launch::async, runQuery, std::cref(run), *plan.pairs, scopes, std::nullopt, limit,
                            timeouts.pairs);
    // The queries overlap, so the wait is that of the slowest, not the sum.
    auto appItems = apps.get();
    auto folderItems = folders.get();
    auto allItems = all.get();
    // A query that was not started leaves an invalid future, on which get() must not be called.
    auto anchorItems = anchored.valid() ? anchored.get() : std::vector<SpotlightSearch::Item>{};
    auto pairItems = paired.valid() ? paired.get() : std::vector<SpotlightSearch::Item>{};
    return SpotlightSearch::merge(std::move(appItems), std::move(folderItems), std::move(allItems),
                                  std::move(anchorItems), std::move(pairItems), words.size(), plan.moneyAnchor);
}

}  // namespace

// Applications keep the kind other; files are sorted by MIME type first and by extension last.
qx::FileRecord SpotlightSearch::record(const Item& item) {
    qx::FileKind kind = qx::FileKind::other;
    if (!item.isApp) {
        const std::string type = std::string(qx::mimeTypeOf(item.path));
        const std::string lowerName = qx::text::lowercased(item.name);
        static const std::unordered_set<std::string> plainText{"text/plain", "text/markdown", "text/csv"};
        static const std::unordered_set<std::string> officeTypes{
            "application/vnd.ms-powerpoint",
            "application/vnd.openxmlformats-officedocument.presentationml.presentation",
            "application/vnd.oasis.opendocument.presentation",
            "application/vnd.apple.keynote",
            "application/vnd.ms-excel",
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
            "application/vnd.oasis.opendocument.spreadsheet",
            "application/vnd.apple.numbers"};
        // Accepted as documents whatever MIME type was found for them.
        static const std::unordered_set<std::string> documentExtensions{"doc",     "docx", "pages",
                                                                        "numbers", "key",  "rtf"};
        if (type.starts_with("image/")) {
            // Only the name tells a screenshot from a photo: "Schermata 1.png" is a screenshot,
            // "IMG_1.png" a photo.
            kind = lowerName.find("screenshot") != std::string::npos || lowerName.find("schermata") != std::string::npos
                       ? qx::FileKind::screenshot
                       : qx::FileKind::photo;
        } else if (type == "application/pdf" || plainText.contains(type) || officeTypes.contains(type) ||
                   documentExtensions.contains(
                       qx::text::lowercased(qx::filepath::extension(qx::filepath::lastComponent(item.path))))) {
            kind = qx::FileKind::document;
        }
    }
    qx::FileRecord record = qx::FileRecord::make(item.path, item.name, qx::FileRecord::Status::indexed, kind,
                                                 qx::categoryOf(kind, std::nullopt));
    record.fileDate = item.modified;
    record.addedDate = std::chrono::system_clock::now();
    // Negative, so it can never meet a library id; stable for the life of the process.
    const long long h = static_cast<long long>(std::hash<std::string>{}(item.path) % 1'000'000'000ULL);
    record.id = -h - 1;
    return record;
}

// The returned function shares ownership of the library, which stays open to lookups for as long
// as a search holds the function. A null library gives no matches.
SpotlightSearch::ContentLookup SpotlightSearch::libraryContent(std::shared_ptr<qx::Library> library) {
    return [library](const std::string& word, int limit) -> std::vector<std::string> {
        if (!library) return {};
        // A failed lookup only means fewer matches.
        auto paths = library->pathsWithTextMatching(word, limit);
        return paths ? std::move(*paths) : std::vector<std::string>{};
    };
}

}  // namespace qxapp
