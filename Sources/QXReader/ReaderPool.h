// Reads files in helper processes, so that a hostile PDF or picture costs at most a memory and
// a CPU-time limit and never takes the app down with it.
//
//   qx::ReaderPool pool(qx::FileInspector(4000, 512, true), 4, *qx::ReaderPool::findHelper());
//   auto inspection = pool.inspect(path);   // same answer as FileInspector::inspect
//
// The helpers (the `quillmere-reader` program) are started on first use and reused. Each runs
// at idle CPU and disk priority, with text recognition on one thread, under an address-space
// limit and a CPU-time limit per file; the pool adds a wall-clock limit. A helper that passes a
// limit or dies is killed and replaced, and its file gets what an unreadable file gets: the
// file-system facts and no content. The file is opened here, once and without blocking, and
// handed over as an open descriptor, so the helper never resolves the name.
//
// Only pictures and PDFs go to the helpers; text, HTML, RTF, DOCX, ODT and DOC are read in
// this process, where their readers already bound their work.
//
// inspect() is thread-safe and blocks while every helper is busy: as many files are read at
// once as there are helpers.
#pragma once

#include "QXReader/FileInspector.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qx {

class ReaderPool {
public:
    struct Limits {
        uint64_t addressSpaceBytes = 1ull << 30;
        std::chrono::seconds cpuPerFile{10};
        // Generous: helpers run at idle priority, and a busy desktop may leave them little CPU.
        std::chrono::milliseconds wallPerFile{120'000};
    };

    ReaderPool(FileInspector reader, int helpers, std::filesystem::path helperProgram, Limits limits);
    ReaderPool(FileInspector reader, int helpers, std::filesystem::path helperProgram)
        : ReaderPool(reader, helpers, std::move(helperProgram), Limits{}) {}
    ~ReaderPool();
    ReaderPool(const ReaderPool&) = delete;
    ReaderPool& operator=(const ReaderPool&) = delete;

    Result<Inspection> inspect(const std::filesystem::path& path) const;

    int helperCount() const { return int(helpers_.size()); }
    // Helpers killed or lost so far (a file past a limit, a crash).
    int replacements() const;

    // $QUILLMERE_READER when set, else quillmere-reader beside the running program.
    static std::optional<std::filesystem::path> findHelper();

private:
    struct Helper {
        int pid = -1;
        int socket = -1;
        bool busy = false;
    };
    bool start(Helper& helper) const;
    void stop(Helper& helper, bool kill) const;
    std::optional<Result<Inspection>> askHelper(Helper& helper, int fd, const std::filesystem::path& path) const;

    FileInspector reader_;
    std::filesystem::path program_;
    Limits limits_;
    mutable std::mutex lock_;
    mutable std::condition_variable freed_;
    mutable std::vector<Helper> helpers_;
    mutable int replacements_ = 0;
};

// The helper program's whole work: reads requests on the socket given by "--socket <fd>" until
// the app closes it. Returns the process's exit status.
int runReaderHelper(int argc, char** argv);

}  // namespace qx
