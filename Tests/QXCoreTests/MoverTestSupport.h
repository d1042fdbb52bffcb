// Test helpers for the file mover: a private folder tree with its own HOME and trash, a
// journal kept in a file (readable after the writing process died), and a file system whose
// calls can be made to fail.
#pragma once

#include "QXCore/FileMover.h"
#include "QXCore/FileSystem.h"
#include "QXCore/JournalEntry.h"
#include "Support/TempFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace qxtest {

namespace fs = std::filesystem;

// A folder of its own per test, with HOME and XDG_DATA_HOME inside it. It lies inside the
// process's temporary folder, which the protected-place rules exempt.
class MoverFixture : public ::testing::Test {
protected:
    // Writes a file whose last change lies `ageSeconds` in the past.
    fs::path makeFile(const fs::path& path, const std::string& contents, double ageSeconds = 60) {
        writeFile(path, contents);
        setAge(path, ageSeconds);
        return path;
    }
    static void setAge(const fs::path& path, double ageSeconds) {
        auto when = std::chrono::system_clock::now() - std::chrono::duration<double>(ageSeconds);
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1000000000);
        times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1000000000);
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    static std::string read(const fs::path& path) { return readFile(path); }
    fs::path trashFiles() const { return folder.dataHome() / "Trash/files"; }
    fs::path trashInfo() const { return folder.dataHome() / "Trash/info"; }

    TempFolder folder{TempFolder::Environment::standIn};
    const fs::path root = folder.path();
};

// Every save is one appended JSON line, flushed to the disk; the last line of an id wins.
class FileJournal final : public qx::JournalStore {
public:
    explicit FileJournal(std::string path) : path_(std::move(path)) {}

    qx::Status save(const qx::JournalEntry& entry) override {
        if (failSaves) return qx::Error("journal non disponibile");
        std::string line = nlohmann::json(entry).dump() + "\n";
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return qx::Error("journal: open");
        bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
        ::close(fd);
        if (!ok) return qx::Error("journal: write");
        if (saved) saved(entry);
        return {};
    }
    qx::Result<std::vector<qx::JournalEntry>> entriesWithStatus(qx::JournalEntry::Status status) override {
        std::vector<qx::JournalEntry> out;
        for (auto& [id, e] : load())
            if (e.status == status) out.push_back(e);
        sortByDate(out);
        return out;
    }
    qx::Result<std::optional<qx::JournalEntry>> entry(const qx::Uuid& id) override {
        auto all = load();
        auto it = all.find(id);
        if (it == all.end()) return std::optional<qx::JournalEntry>();
        return std::optional<qx::JournalEntry>(it->second);
    }
    qx::Result<std::vector<qx::JournalEntry>> entriesOfBatch(const qx::Uuid& batch) override {
        std::vector<qx::JournalEntry> out;
        for (auto& [id, e] : load())
            if (e.batchID == batch) out.push_back(e);
        sortByDate(out);
        return out;
    }
    std::vector<qx::JournalEntry> all() const {
        std::vector<qx::JournalEntry> out;
        for (auto& [id, e] : load()) out.push_back(e);
        sortByDate(out);
        return out;
    }

    bool failSaves = false;
    std::function<void(const qx::JournalEntry&)> saved;

private:
    std::map<qx::Uuid, qx::JournalEntry> load() const {
        std::map<qx::Uuid, qx::JournalEntry> entries;
        std::ifstream in(path_);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            auto parsed = nlohmann::json::parse(line, nullptr, false);
            if (parsed.is_discarded()) continue;  // a line cut short by a crash
            qx::JournalEntry e = parsed.get<qx::JournalEntry>();
            entries[e.id] = e;
        }
        return entries;
    }
    static void sortByDate(std::vector<qx::JournalEntry>& v) {
        std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
    }
    std::string path_;
};

// The real file system, with chosen calls failing or tampered with.
class FaultyFileSystem final : public qx::FileSystem {
public:
    enum class Call { status, makeDirectory, rename, copyFile, writeNewFile, removeFile, syncDirectory };

    // The next calls of `call` whose first path contains `pathPart` fail with `error`.
    void fail(Call call, int error, std::string pathPart = "") { failures_[call] = {error, std::move(pathPart)}; }
    // Every rename that may not replace reports a move across disks, except the mover's own
    // temporary copies.
    bool acrossDisks = false;
    // Runs once, just before the first rename that may not replace.
    std::function<void(const std::string& from, const std::string& to)> beforeRename;

    int status(const std::string& p, bool follow, qx::FileInfo& info) override {
        if (int e = failure(Call::status, p)) return e;
        return real().status(p, follow, info);
    }
    int makeDirectory(const std::string& p) override {
        if (int e = failure(Call::makeDirectory, p)) return e;
        return real().makeDirectory(p);
    }
    int rename(const std::string& from, const std::string& to, bool noReplace) override {
        if (int e = renameFault(from, to, noReplace)) return e;
        return real().rename(from, to, noReplace);
    }
    int makeDirectoryBeneath(const std::string& root, const std::string& p) override {
        if (int e = failure(Call::makeDirectory, p)) return e;
        return real().makeDirectoryBeneath(root, p);
    }
    int renameBeneath(const std::string& fromRoot, const std::string& from, const std::string& toRoot,
                      const std::string& to, bool noReplace) override {
        if (int e = renameFault(from, to, noReplace)) return e;
        return real().renameBeneath(fromRoot, from, toRoot, to, noReplace);
    }
    int copyFile(const std::string& from, const std::string& to) override {
        if (int e = failure(Call::copyFile, from)) return e;
        return real().copyFile(from, to);
    }
    int writeNewFile(const std::string& p, std::string_view contents) override {
        if (int e = failure(Call::writeNewFile, p)) return e;
        return real().writeNewFile(p, contents);
    }
    int removeFile(const std::string& p) override {
        if (int e = failure(Call::removeFile, p)) return e;
        return real().removeFile(p);
    }
    int removeEmptyDirectory(const std::string& p) override { return real().removeEmptyDirectory(p); }
    int syncDirectory(const std::string& p) override {
        if (int e = failure(Call::syncDirectory, p)) return e;
        return real().syncDirectory(p);
    }
    int listDirectory(const std::string& p, std::vector<std::string>& names) override {
        return real().listDirectory(p, names);
    }
    int sameContents(const std::string& a, const std::string& b, bool& same) override {
        return real().sameContents(a, b, same);
    }

private:
    static qx::FileSystem& real() { return qx::FileSystem::real(); }
    int failure(Call call, const std::string& path) const {
        auto it = failures_.find(call);
        if (it == failures_.end()) return 0;
        return path.find(it->second.second) != std::string::npos ? it->second.first : 0;
    }
    // What both renames do before the real one: the hook, then the chosen failure or a move
    // across disks (0 when the real rename should run).
    int renameFault(const std::string& from, const std::string& to, bool noReplace) {
        if (noReplace && beforeRename) {
            auto hook = std::move(beforeRename);
            beforeRename = nullptr;
            hook(from, to);
        }
        if (int e = failure(Call::rename, from)) return e;
        if (acrossDisks && noReplace && fs::path(from).filename().string().rfind(".qx-", 0) != 0) return EXDEV;
        return 0;
    }
    std::map<Call, std::pair<int, std::string>> failures_;
};

}  // namespace qxtest
