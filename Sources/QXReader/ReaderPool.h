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
// file-system facts and no content. A helper found dead before a file is sent (killed while
// idle) is replaced first, and the file goes to the new one. The file is opened here, once and
// without blocking, and handed over as an open descriptor, so the helper never resolves the
// name.
//
// Only pictures and PDFs go to the helpers; text, HTML, RTF, DOCX, ODT and DOC are read in
// this process, where their readers already bound their work. Pictures and PDFs are never
// decoded in this process: when no helper can be started (the program is gone, no descriptors
// are left) they read as unreadable, and standard error says why, once per reason.
//
// The views ask for pictures the same way: pictures() draws a thumbnail or a PDF's pages in a
// helper and hands back the pixels.
//
// inspect() and pictures() are thread-safe and block while every helper is busy: as many files
// are read at once as there are helpers.
#pragma once

#include "QXReader/FileInspector.h"
#include "QXReader/FilePictures.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qx {

namespace reader_protocol {
struct Request;
}

class ReaderPool {
public:
    struct Limits {
        uint64_t addressSpaceBytes = 1ull << 30;
        std::chrono::seconds cpuPerFile{10};
        // Generous: helpers run at idle priority, and a busy desktop may leave them little CPU.
        std::chrono::milliseconds wallPerFile{120'000};
    };

    // An empty `helperProgram` (none was found) makes every picture and PDF unreadable.
    ReaderPool(FileInspector reader, int helpers, std::filesystem::path helperProgram, Limits limits);
    ReaderPool(FileInspector reader, int helpers, std::filesystem::path helperProgram)
        : ReaderPool(reader, helpers, std::move(helperProgram), Limits{}) {}
    ~ReaderPool();
    ReaderPool(const ReaderPool&) = delete;
    ReaderPool& operator=(const ReaderPool&) = delete;

    Result<Inspection> inspect(const std::filesystem::path& path) const;
    // The regular file open on `fd` drawn as pictures (see FilePictures.h); `name` only names
    // it. Errors carry an Italian sentence for the user.
    Result<std::vector<RgbImage>> pictures(int fd, const std::filesystem::path& name,
                                           const PictureRequest& request) const;

    int helperCount() const { return int(helpers_.size()); }
    // Helpers killed or lost so far (a file past a limit, a crash, one found dead when idle).
    int replacements() const;
    // The process ids of the helpers running now, for tests and diagnostics.
    std::vector<int> helperProcesses() const;

    // What pictures() says when no helper could draw the file.
    static constexpr const char* kNoHelperMessage = "Anteprima non disponibile: il lettore dei file non si avvia";
    static constexpr const char* kLimitMessage =
        "Questo file chiede troppo tempo o troppa memoria: l'anteprima è stata fermata";

    // $QUILLMERE_READER when set, else quillmere-reader beside the running program.
    static std::optional<std::filesystem::path> findHelper();

private:
    struct Helper {
        int pid = -1;
        int socket = -1;
        bool busy = false;
    };
    struct Answer {
        bool failed = false;  // the helper's error: `body` is its text, `code` its errno
        int64_t code = 0;
        std::string body;
    };
    enum class Outcome { answered, noHelper, lost };

    Status start(Helper& helper) const;
    void stop(Helper& helper, bool kill) const;
    // Sends one request to an idle helper and waits for its answer. `accept` judges a
    // successful body; one it refuses counts as a helper lost.
    Outcome exchange(int fd, const reader_protocol::Request& request, Answer& answer,
                     const std::function<bool(const std::string&)>& accept) const;
    Outcome askHelper(Helper& helper, int fd, const reader_protocol::Request& request, Answer& answer,
                      const std::function<bool(const std::string&)>& accept, bool& sent) const;
    void note(const std::string& message) const;

    FileInspector reader_;
    std::filesystem::path program_;
    Limits limits_;
    mutable std::mutex lock_;
    mutable std::condition_variable freed_;
    mutable std::vector<Helper> helpers_;
    mutable int replacements_ = 0;
    mutable std::string lastNote_;
};

// The helper program's whole work: reads requests on the socket given by "--socket <fd>" until
// the app closes it. Returns the process's exit status.
int runReaderHelper(int argc, char** argv);

}  // namespace qx
