// Installs the catalog's models from the model hub: lists each missing model's files, keeps
// the ones the runtime reads, reuses intact files already on disk, downloads the others one at
// a time (verified by listed size and SHA-256), and writes ".complete" last.
//
//   qx::ModelDownloader downloader;                    // hub: QUILLMERE_HUB_URL or the constant
//   qx::Status done = downloader.installMissing(needed, [](qx::ModelDownloader::Progress p) {
//       postToMainThread(p.fraction());                // called on the calling thread
//   }, stopToken);
//
// A downloader keeps no state between calls; one call runs on the calling thread and blocks
// it for the network and file work. Separate downloaders may run on separate threads.
#pragma once

#include "QXAI/ModelCatalog.h"
#include "QXCore/Error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace qx {

class ModelDownloader {
public:
    struct Progress {
        int64_t bytesDone = 0;
        int64_t bytesTotal = 0;
        // bytesDone / bytesTotal, 0 while the total is 0; not clamped to 1.
        double fraction() const { return bytesTotal >= 1 ? double(bytesDone) / double(bytesTotal) : 0.0; }
        bool operator==(const Progress&) const = default;
    };

    // Error::code values. Every message is a sentence for the user: what happened and what
    // to do, without repository ids, addresses or file names; the detail goes to Options::log.
    enum ErrorCode : int {
        listing = 5200,     // the hub's list of a model's files could not be read
        http = 5201,        // a file answered with another status than 200 (the status is said)
        corrupted = 5202,   // a file arrived with the wrong size or digest
        network = 5203,     // "Non riesco a scaricare il modello: controlla la connessione e riprova."
        fileSystem = 5204,  // a folder or file could not be created, moved or written
        cancelled = 5205,
    };

    struct Options {
        std::string hubAddress = defaultHubAddress();
        std::chrono::seconds connectTimeout{30};
        std::chrono::seconds listingTimeout{60};
        // A transfer that moves no byte for this long is abandoned.
        std::chrono::seconds stallTimeout{60};
        // Receives, on the calling thread, the technical detail of a failure (repository, file,
        // HTTP status, system error) just before installMissing returns it.
        std::function<void(const std::string&)> log;
    };

    ModelDownloader();
    explicit ModelDownloader(Options options);

    // On success every spec is installed. The callback gets byte progress; see Progress.
    Status installMissing(std::span<const ModelSpec> specs, const std::function<void(Progress)>& onProgress,
                          std::stop_token stop = {}) const;

    // True when `sha256` is absent, else when the file's SHA-256 (hex, any case) equals it.
    // Reads in 8 MiB pieces; an unreadable file is false.
    static bool matches(const std::filesystem::path& file, const std::optional<std::string>& sha256);

    // "https://huggingface.co", or the environment variable QUILLMERE_HUB_URL when set.
    static std::string defaultHubAddress();

    // One file of a listing, after the keep filter.
    struct ListedFile {
        std::string name;  // "rfilename": path relative to the repository root
        std::optional<int64_t> size;
        std::optional<std::string> sha256;  // "lfs.sha256"
    };
    // Parses a listing body; the revision is "main" when absent. Fails with `listing` on a
    // malformed body or a revision that is not letters, digits, ".", "_" and "-".
    static Result<std::pair<std::string, std::vector<ListedFile>>> parseListing(std::string_view body,
                                                                                const std::string& repo);
    // The keep filter: extension json, safetensors, txt, model or jinja; no leading "."; no
    // ".."; and a plain relative path (not absolute, no empty, "." or ".." part).
    static bool keeps(std::string_view name);

private:
    Options options_;
};

}  // namespace qx
