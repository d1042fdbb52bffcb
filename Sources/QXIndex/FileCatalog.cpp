#include "QXIndex/FileCatalog.h"

#include "QXCore/FilePath.h"
#include "QXCore/IcuText.h"
#include "QXCore/PathGuard.h"
#include "QXCore/UserFolders.h"
#include "QXIndex/Sqlite.h"

#include <nlohmann/json.hpp>
#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unordered_map>
#include <variant>

namespace qx {

namespace {

constexpr const char* schema = R"sql(
CREATE TABLE IF NOT EXISTS entry (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  kind INTEGER NOT NULL,
  contentType TEXT NOT NULL,
  size INTEGER NOT NULL,
  modified INTEGER NOT NULL,
  seen INTEGER NOT NULL
);
DROP INDEX IF EXISTS entry_on_modified;
CREATE INDEX IF NOT EXISTS entry_scan ON entry(modified, kind, folded);
CREATE INDEX IF NOT EXISTS entry_on_kind ON entry(kind, modified);
CREATE VIRTUAL TABLE IF NOT EXISTS entry_name USING fts5(
  folded, content='entry', content_rowid='id', tokenize='trigram'
);
CREATE TRIGGER IF NOT EXISTS entry_name_ai AFTER INSERT ON entry BEGIN
  INSERT INTO entry_name(rowid, folded) VALUES (new.id, new.folded);
END;
CREATE TRIGGER IF NOT EXISTS entry_name_ad AFTER DELETE ON entry BEGIN
  INSERT INTO entry_name(entry_name, rowid, folded) VALUES ('delete', old.id, old.folded);
END;
CREATE TRIGGER IF NOT EXISTS entry_name_au AFTER UPDATE OF folded ON entry BEGIN
  INSERT INTO entry_name(entry_name, rowid, folded) VALUES ('delete', old.id, old.folded);
  INSERT INTO entry_name(rowid, folded) VALUES (new.id, new.folded);
END;
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL);
)sql";

constexpr const char* upsertSql =
    "INSERT INTO entry(path, name, folded, kind, contentType, size, modified, seen) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(path) DO UPDATE SET "
    "name = excluded.name, folded = excluded.folded, kind = excluded.kind, "
    "contentType = excluded.contentType, size = excluded.size, modified = excluded.modified, "
    "seen = excluded.seen";

int64_t toMillis(Date date) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
}
Date fromMillis(int64_t millis) {
    return Date{std::chrono::duration_cast<Date::duration>(std::chrono::milliseconds{millis})};
}

void noteSkipped(std::string_view what, std::string_view folder) {
    std::string line = "quillmere[catalog] ";
    line.append(what).append(" ").append(text::nfc(folder)).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Bounds of the rows below a folder: paths between folder + "/" and folder + "0" ("0" follows
// "/" in byte order), so the path index serves the range.
std::pair<std::string, std::string> rangeBelow(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder == "/") return {"/", "0"};
    return {folder + "/", folder + "0"};
}

bool isWithinAny(const std::string& path, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders)
        if (filepath::isWithin(path, filepath::standardized(folder))) return true;
    return false;
}

// Folders whose content a name search never shows: hidden, libraries, packages, tool caches.
bool skippedFolder(const std::string& name) {
    static const std::array<std::string_view, 5> noise{"node_modules", "DerivedData", "site-packages",
                                                       "__pycache__", "Library"};
    static const std::array<std::string_view, 5> packages{"app", "framework", "bundle", "scriv",
                                                          "photoslibrary"};
    if (name.starts_with(".")) return true;
    if (std::find(noise.begin(), noise.end(), name) != noise.end()) return true;
    std::string ext = filepath::extension(name);
    return std::find(packages.begin(), packages.end(), ext) != packages.end();
}

struct DesktopEntry {
    std::string name;
    bool hidden = false;
};

// The unlocalised Name of a launcher and whether it asks not to be shown.
std::optional<DesktopEntry> readDesktopEntry(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    DesktopEntry entry;
    std::string line;
    bool inMain = false;
    int lines = 0;
    while (std::getline(in, line) && ++lines < 2000) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("[")) {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain) continue;
        if (line.starts_with("Name=")) entry.name = line.substr(5);
        else if (line == "NoDisplay=true" || line == "Hidden=true") entry.hidden = true;
    }
    if (entry.name.empty() || !text::isValidUtf8(entry.name)) return std::nullopt;
    return entry;
}

using Binding = std::variant<std::string, int64_t>;

// A name text held by fewer rows than this is looked up in the trigram index; a more common
// one is tested row by row while the newest rows are read, which stops at the limit soon.
constexpr int64_t rareNameRows = 3000;

std::string trigramPhrase(const std::string& folded) {
    std::string phrase = "\"";
    for (char c : folded) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
    return phrase + "\"";
}

// Simplifies a condition: empty path lists match nothing, and constant branches fold away, so
// the planner sees as few alternatives as possible.
FileCatalog::Match simplified(const FileCatalog::Match& match) {
    using Op = FileCatalog::Match::Op;
    if (match.op == Op::pathIn && match.paths.empty()) return FileCatalog::Match::any({});
    if (match.op != Op::all && match.op != Op::any) return match;
    std::vector<FileCatalog::Match> kept;
    for (const auto& child : match.children) {
        FileCatalog::Match c = simplified(child);
        const bool alwaysFalse = c.op == Op::any && c.children.empty();
        const bool alwaysTrue = c.op == Op::all && c.children.empty();
        if (match.op == Op::all) {
            if (alwaysFalse) return FileCatalog::Match::any({});
            if (!alwaysTrue) kept.push_back(std::move(c));
        } else {
            if (alwaysTrue) return FileCatalog::Match::all({});
            if (!alwaysFalse) kept.push_back(std::move(c));
        }
    }
    if (kept.size() == 1) return kept.front();
    return match.op == Op::all ? FileCatalog::Match::all(std::move(kept)) : FileCatalog::Match::any(std::move(kept));
}

class Compiler {
public:
    explicit Compiler(sql::Database& db) : db_(db) {}

    void compile(const FileCatalog::Match& match, std::string& sql, std::vector<Binding>& binds) {
        using Op = FileCatalog::Match::Op;
        switch (match.op) {
            case Op::nameContains: {
                std::string folded = FileCatalog::fold(match.value);
                if (folded.empty()) {
                    sql += "0";
                } else if (text::graphemeCount(folded) >= 3 && isRare(folded)) {
                    sql += "e.id IN (SELECT rowid FROM entry_name WHERE entry_name MATCH ?)";
                    binds.emplace_back(trigramPhrase(folded));
                } else {
                    sql += "instr(e.folded, ?) > 0";
                    binds.emplace_back(folded);
                }
                break;
            }
            case Op::pathIn: {
                nlohmann::json list = match.paths;
                sql += "e.path IN (SELECT value FROM json_each(?))";
                binds.emplace_back(list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
                break;
            }
            case Op::typeIs:
                sql += "e.contentType = ?";
                binds.emplace_back(match.value);
                break;
            case Op::typePrefix:
                sql += "substr(e.contentType, 1, ?) = ?";
                binds.emplace_back(static_cast<int64_t>(match.value.size()));
                binds.emplace_back(match.value);
                break;
            case Op::all:
            case Op::any: {
                if (match.children.empty()) {
                    sql += match.op == Op::all ? "1" : "0";
                    break;
                }
                sql += "(";
                for (size_t i = 0; i < match.children.size(); ++i) {
                    if (i) sql += match.op == Op::all ? " AND " : " OR ";
                    compile(match.children[i], sql, binds);
                }
                sql += ")";
                break;
            }
        }
    }

private:
    bool isRare(const std::string& folded) {
        if (auto known = rare_.find(folded); known != rare_.end()) return known->second;
        bool rare = false;
        auto statement = db_.prepare(
            "SELECT count(*) FROM (SELECT rowid FROM entry_name WHERE entry_name MATCH ?1 LIMIT ?2)");
        if (statement) {
            statement->bind(1, trigramPhrase(folded)).bind(2, rareNameRows);
            auto row = statement->step();
            rare = row && *row && statement->int64(0) < rareNameRows;
        }
        rare_[folded] = rare;
        return rare;
    }

    sql::Database& db_;
    std::unordered_map<std::string, bool> rare_;
};

struct Interrupt {
    std::chrono::steady_clock::time_point deadline;
    const std::function<bool()>* cancelled;
};

int interruptCheck(void* context) {
    auto* interrupt = static_cast<Interrupt*>(context);
    if (std::chrono::steady_clock::now() >= interrupt->deadline) return 1;
    return (*interrupt->cancelled && (*interrupt->cancelled)()) ? 1 : 0;
}

Status prepareSchema(sql::Database& db) {
    if (auto s = db.execute("PRAGMA busy_timeout = 5000"); !s) return s;
    if (auto s = db.execute("PRAGMA journal_mode = WAL"); !s) return s;
    if (auto s = db.execute("PRAGMA synchronous = NORMAL"); !s) return s;
    return db.execute(schema);
}

}  // namespace

// Reading connections, one per concurrent find(); returned to the pool afterwards.
class FileCatalog::Readers {
public:
    explicit Readers(std::string path) : path_(std::move(path)) {}

    Result<sql::Database> take() {
        {
            std::lock_guard guard(lock_);
            if (!idle_.empty()) {
                sql::Database db = std::move(idle_.back());
                idle_.pop_back();
                return db;
            }
        }
        auto db = sql::Database::open(path_);
        if (!db) return db.error();
        (void)db->execute("PRAGMA busy_timeout = 5000");
        (void)db->execute("PRAGMA query_only = 1");
        // Newest-first reads jump around the table: keep it in memory.
        (void)db->execute("PRAGMA cache_size = -65536");
        (void)db->execute("PRAGMA mmap_size = 268435456");
        return db;
    }
    void give(sql::Database db) {
        std::lock_guard guard(lock_);
        if (idle_.size() < 8) idle_.push_back(std::move(db));
    }

private:
    std::string path_;
    std::mutex lock_;
    std::vector<sql::Database> idle_;
};

std::string FileCatalog::standardPath() {
    return UserFolders::dataHome() + "/Quillmere/catalog.sqlite";
}

std::vector<std::string> FileCatalog::applicationFolders() {
    std::vector<std::string> folders;
    folders.push_back(UserFolders::dataHome() + "/applications");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    size_t start = 0;
    while (start <= list.size()) {
        size_t colon = list.find(':', start);
        std::string dir = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!dir.empty() && dir.front() == '/') {
            std::string folder = filepath::joined(filepath::standardized(dir), "applications");
            if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return folders;
}

Result<std::shared_ptr<FileCatalog>> FileCatalog::open(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    auto db = sql::Database::open(path);
    if (!db) return db.error();
    if (auto ready = prepareSchema(*db); !ready) {
        // The catalog is a cache of what is on disk: a damaged one is rebuilt from scratch.
        db = Error();
        std::filesystem::remove(path, ec);
        std::filesystem::remove(path + "-wal", ec);
        std::filesystem::remove(path + "-shm", ec);
        db = sql::Database::open(path);
        if (!db) return db.error();
        if (auto again = prepareSchema(*db); !again) return again.error();
    }
    return std::shared_ptr<FileCatalog>(
        new FileCatalog(path, std::make_unique<sql::Database>(std::move(*db))));
}

FileCatalog::FileCatalog(std::string path, std::unique_ptr<sql::Database> writer)
    : path_(std::move(path)), writer_(std::move(writer)), readers_(std::make_unique<Readers>(path_)) {}

FileCatalog::~FileCatalog() = default;

std::string FileCatalog::fold(std::string_view input) {
    bool ascii = true;
    for (unsigned char c : input)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        std::string out(input);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return text::lowercased(input);
    icu::UnicodeString decomposed =
        nfd->normalize(toUnicode(input), status);
    if (U_FAILURE(status)) return text::lowercased(input);
    icu::UnicodeString kept;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
    }
    kept.foldCase();
    return toUtf8(kept);
}

std::string FileCatalog::contentTypeFor(std::string_view name) {
    static const std::unordered_map<std::string, std::string> types{
        {"pdf", "application/pdf"},
        {"txt", "text/plain"}, {"md", "text/markdown"}, {"csv", "text/csv"}, {"rtf", "text/rtf"},
        {"html", "text/html"}, {"htm", "text/html"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"odt", "application/vnd.oasis.opendocument.text"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"odp", "application/vnd.oasis.opendocument.presentation"},
        {"key", "application/vnd.apple.keynote"}, {"pages", "application/vnd.apple.pages"},
        {"numbers", "application/vnd.apple.numbers"}, {"epub", "application/epub+zip"},
        {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"}, {"gif", "image/gif"},
        {"heic", "image/heic"}, {"heif", "image/heif"}, {"webp", "image/webp"},
        {"tif", "image/tiff"}, {"tiff", "image/tiff"}, {"bmp", "image/bmp"}, {"svg", "image/svg+xml"},
        {"avif", "image/avif"}, {"dng", "image/x-adobe-dng"}, {"cr2", "image/x-canon-cr2"},
        {"nef", "image/x-nikon-nef"},
        {"zip", "application/zip"}, {"desktop", "application/x-desktop"},
        {"json", "application/json"}, {"xml", "application/xml"},
        {"mp3", "audio/mpeg"}, {"mp4", "video/mp4"}, {"mov", "video/quicktime"},
    };
    std::string ext = text::lowercased(filepath::extension(name));
    auto found = types.find(ext);
    return found == types.end() ? std::string("application/octet-stream") : found->second;
}

Result<std::vector<FileCatalog::Entry>> FileCatalog::find(const Query& query) const {
    auto db = readers_->take();
    if (!db) return db.error();
    std::string sql =
        "SELECT e.path, e.name, e.kind, e.contentType, e.size, e.modified FROM entry e WHERE ";
    std::vector<Binding> binds;
    if (query.kind) {
        sql += "e.kind = ? AND ";
        binds.emplace_back(static_cast<int64_t>(*query.kind));
    }
    // Name tests first: they read only the scan index, so most rows are turned down before
    // their table row is fetched.
    Compiler(*db).compile(simplified(query.match), sql, binds);
    if (!query.scopes.empty()) {
        // "+" keeps the planner off the path index: newest-first reading with an early stop
        // beats sorting every row of a large scope.
        sql += " AND (";
        for (size_t i = 0; i < query.scopes.size(); ++i) {
            if (i) sql += " OR ";
            auto [low, high] = rangeBelow(filepath::standardized(query.scopes[i]));
            sql += "(+e.path >= ? AND +e.path < ?)";
            binds.emplace_back(low);
            binds.emplace_back(high);
        }
        sql += ")";
    }
    sql += " ORDER BY e.modified DESC LIMIT ?";
    binds.emplace_back(static_cast<int64_t>(std::max(query.limit, 0)));

    std::vector<Entry> found;
    Status outcome;
    {
        auto statement = db->prepare(sql);
        if (!statement) return statement.error();
        for (size_t i = 0; i < binds.size(); ++i) {
            if (auto* s = std::get_if<std::string>(&binds[i])) statement->bind(int(i + 1), *s);
            else statement->bind(int(i + 1), std::get<int64_t>(binds[i]));
        }
        Interrupt interrupt{query.deadline, &query.cancelled};
        sqlite3_progress_handler(db->handle(), 500, interruptCheck, &interrupt);
        for (;;) {
            auto row = statement->step();
            if (!row) {
                // Interrupted by the deadline or a cancellation: what was found so far stands.
                if (row.error().code != SQLITE_INTERRUPT) outcome = row.error();
                break;
            }
            if (!*row) break;
            Entry entry;
            entry.path = statement->text(0);
            entry.name = statement->text(1);
            entry.kind = static_cast<EntryKind>(statement->int64(2));
            entry.contentType = statement->text(3);
            entry.size = statement->int64(4);
            entry.modified = fromMillis(statement->int64(5));
            found.push_back(std::move(entry));
        }
        sqlite3_progress_handler(db->handle(), 0, nullptr, nullptr);
    }
    readers_->give(std::move(*db));
    if (!outcome) return outcome.error();
    return found;
}

Status FileCatalog::upsertLocked(const std::vector<Entry>& entries, int64_t generation) {
    return sql::inTransaction(*writer_, [&]() -> Status {
        auto statement = writer_->prepare(upsertSql);
        if (!statement) return statement.error();
        for (const Entry& entry : entries) {
            statement->reset();
            statement->bind(1, entry.path)
                .bind(2, entry.name)
                .bind(3, fold(entry.name))
                .bind(4, static_cast<int64_t>(entry.kind))
                .bind(5, entry.contentType)
                .bind(6, entry.size)
                .bind(7, toMillis(entry.modified))
                .bind(8, generation);
            if (auto done = statement->run(); !done) return done;
        }
        return {};
    });
}

Status FileCatalog::insert(const std::vector<Entry>& entries) {
    std::lock_guard guard(writeLock_);
    return upsertLocked(entries, 0);
}

Result<int64_t> FileCatalog::count() const {
    std::lock_guard guard(writeLock_);
    auto statement = writer_->prepare("SELECT count(*) FROM entry");
    if (!statement) return statement.error();
    auto row = statement->step();
    if (!row) return row.error();
    return statement->int64(0);
}

namespace {

// Type, size and date of an item; `follow` reads through a final symbolic link.
struct ItemInfo {
    bool isDirectory = false;
    bool isRegularFile = false;
    int64_t size = 0;
    Date modified{};
};

bool itemInfo(const std::string& path, bool follow, ItemInfo& info) {
    struct stat st{};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return false;
    info.isDirectory = S_ISDIR(st.st_mode);
    info.isRegularFile = S_ISREG(st.st_mode);
    info.size = static_cast<int64_t>(st.st_size);
    info.modified = Date{std::chrono::duration_cast<Date::duration>(
        std::chrono::seconds{st.st_mtim.tv_sec} + std::chrono::nanoseconds{st.st_mtim.tv_nsec})};
    return true;
}

bool listNames(const std::string& folder, std::vector<std::string>& names) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return true;
}

struct Walk {
    PathGuard::Places places = PathGuard::Places::current();
    std::vector<FileCatalog::Entry> batch;
    std::vector<std::string> keep;  // folders whose rows stay: unreadable or not reached
    int64_t seen = 0;
    int64_t maxEntries = 0;
    std::chrono::steady_clock::time_point deadline;
    std::function<Status(std::vector<FileCatalog::Entry>&)> flush;
    Status stored;  // the first failed flush stops the walk

    bool exhausted() const { return seen >= maxEntries || std::chrono::steady_clock::now() >= deadline; }

    void add(FileCatalog::Entry entry) {
        batch.push_back(std::move(entry));
        ++seen;
        if (batch.size() >= 2000 && stored) {
            stored = flush(batch);
            batch.clear();
        }
    }

    void folder(const std::string& path) {
        if (!stored) return;
        if (exhausted()) {
            keep.push_back(path);
            return;
        }
        std::vector<std::string> names;
        if (!listNames(path, names)) {
            keep.push_back(path);
            return;
        }
        for (const std::string& name : names) {
            if (name.starts_with(".")) continue;
            std::string child = filepath::joined(path, name);
            if (!text::isValidUtf8(name)) {
                noteSkipped("nome non UTF-8 ignorato in", path);
                continue;
            }
            ItemInfo info;
            if (!itemInfo(child, false, info)) continue;
            if (info.isDirectory) {
                if (skippedFolder(name) || PathGuard::isProtected(child, places)) continue;
                add({child, name, FileCatalog::EntryKind::folder, "inode/directory", 0, info.modified});
                folder(child);
            } else if (info.isRegularFile) {
                if (PathGuard::isIncompleteDownload(child)) continue;
                add({child, name, FileCatalog::EntryKind::file, FileCatalog::contentTypeFor(name), info.size,
                     info.modified});
            }
        }
    }

    void applications(const std::string& path) {
        std::vector<std::string> names;
        if (!listNames(path, names)) {
            keep.push_back(path);
            return;
        }
        for (const std::string& name : names) {
            if (!name.ends_with(".desktop") || !text::isValidUtf8(name)) continue;
            std::string child = filepath::joined(path, name);
            ItemInfo info;
            if (!itemInfo(child, true, info) || !info.isRegularFile) continue;
            auto launcher = readDesktopEntry(child);
            if (!launcher || launcher->hidden) continue;
            add({child, launcher->name, FileCatalog::EntryKind::application, "application/x-desktop", info.size,
                 info.modified});
        }
    }
};

}  // namespace

Result<int64_t> FileCatalog::refresh(const std::vector<std::string>& roots,
                                     const std::vector<std::string>& appFolders, WalkBudget budget) {
    std::lock_guard refreshing(refreshLock_);
    int64_t generation = 0;
    {
        std::lock_guard guard(writeLock_);
        auto read = writer_->prepare("SELECT value FROM meta WHERE key = 'generation'");
        if (!read) return read.error();
        auto row = read->step();
        if (!row) return row.error();
        generation = (*row ? read->int64(0) : 0) + 1;
        auto store = writer_->prepare(
            "INSERT INTO meta(key, value) VALUES ('generation', ?1) "
            "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
        if (!store) return store.error();
        store->bind(1, generation);
        if (auto done = store->run(); !done) return done.error();
    }

    Walk walk;
    walk.maxEntries = budget.maxEntries;
    walk.deadline = std::chrono::steady_clock::now() + budget.maxTime;
    // Each batch is its own short transaction, so readers and watcher notes interleave.
    walk.flush = [&](std::vector<Entry>& batch) -> Status {
        std::lock_guard guard(writeLock_);
        return upsertLocked(batch, generation);
    };
    for (const std::string& root : roots) walk.folder(filepath::standardized(root));
    for (const std::string& folder : appFolders) walk.applications(filepath::standardized(folder));
    if (walk.stored && !walk.batch.empty()) walk.stored = walk.flush(walk.batch);
    if (!walk.stored) return walk.stored.error();

    std::lock_guard guard(writeLock_);
    Status swept = sql::inTransaction(*writer_, [&]() -> Status {
        // Rows below folders that could not be looked at are still true as far as we know.
        auto keep = writer_->prepare(
            "UPDATE entry SET seen = ?1 WHERE path = ?2 OR (path >= ?3 AND path < ?4)");
        if (!keep) return keep.error();
        for (const std::string& folder : walk.keep) {
            auto [low, high] = rangeBelow(folder);
            keep->reset();
            keep->bind(1, generation).bind(2, folder).bind(3, low).bind(4, high);
            if (auto done = keep->run(); !done) return done;
        }
        auto drop = writer_->prepare("DELETE FROM entry WHERE seen < ?1");
        if (!drop) return drop.error();
        drop->bind(1, generation);
        return drop->run();
    });
    if (!swept) return swept.error();
    roots_ = roots;
    generation_ = generation;
    return walk.seen;
}

Status FileCatalog::noteChanged(const std::string& path) {
    std::vector<std::string> roots;
    int64_t generation = 0;
    {
        std::lock_guard guard(writeLock_);
        roots = roots_;
        generation = generation_;
    }
    std::string standard = filepath::standardized(path);
    if (!isWithinAny(standard, roots)) return {};
    ItemInfo info;
    if (!itemInfo(standard, false, info) || !(info.isRegularFile || info.isDirectory))
        return noteRemoved(standard);
    std::string name = filepath::lastComponent(standard);
    if (!text::isValidUtf8(name) || name.starts_with(".")) return {};
    Entry entry{standard, name, info.isDirectory ? EntryKind::folder : EntryKind::file,
                info.isDirectory ? std::string("inode/directory") : contentTypeFor(name), info.size,
                info.modified};
    std::lock_guard guard(writeLock_);
    return upsertLocked({entry}, generation);
}

Status FileCatalog::noteRemoved(const std::string& path) {
    std::string standard = filepath::standardized(path);
    auto [low, high] = rangeBelow(standard);
    std::lock_guard guard(writeLock_);
    auto drop = writer_->prepare("DELETE FROM entry WHERE path = ?1 OR (path >= ?2 AND path < ?3)");
    if (!drop) return drop.error();
    drop->bind(1, standard).bind(2, low).bind(3, high);
    return drop->run();
}

}  // namespace qx
