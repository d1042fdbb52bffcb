/*
 * Installs models from a hub over HTTP. installMissing reads the listing of each model that lacks
 * its marker, sums the sizes of the kept files, then downloads them one by one, reusing those on
 * disk that match. Each body passes through writeBody, which writes and hashes it chunk by chunk,
 * and a file gets its real name only after the status and any listed size and digest agree. The
 * marker comes last, so a later call can pick up after a run that stopped early. Failures come
 * back as Italian sentences for the user, with the details sent to the log.
 */
#include "QXAI/ModelDownloader.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>

namespace qx {
namespace fs = std::filesystem;

namespace {

constexpr const char* hubConstant = "https://huggingface.co";
constexpr size_t hashChunkBytes = 8388608;
// Caps only the listing, which is held in memory: 32 * 1048576 = 33554432 bytes. Model files go to
// disk and are not subject to it.
constexpr size_t maxListingBytes = 32u << 20;

// What the user reads: what happened and what to do, with no repository id, address or
// library wording. The technical detail (repository, file, status, system error) goes to the
// log callback of the options instead.
constexpr const char* networkText = "Non riesco a scaricare il modello: controlla la connessione e riprova.";

Error listingError() {
    return Error("Non riesco a leggere l'elenco dei file del modello. Riprova tra qualche minuto.",
                 ModelDownloader::listing);
}
Error httpError(long status) {
    return Error("Il server dei modelli non ha dato uno dei file (errore " + std::to_string(status) +
                     "). Riprova tra qualche minuto.",
                 ModelDownloader::http);
}
Error corruptedError() {
    return Error("Un file del modello è arrivato danneggiato. Riprova.", ModelDownloader::corrupted);
}
Error fileSystemError() {
    return Error("Non riesco a salvare il modello sul computer: controlla lo spazio libero e riprova.",
                 ModelDownloader::fileSystem);
}
Error cancelledError() {
    return Error("Download annullato.", ModelDownloader::cancelled);
}
Error networkError() {
    return Error(networkText, ModelDownloader::network);
}

// call_once lets downloaders be constructed on several threads while libcurl's global setup runs a
// single time.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlHandle {
    CURL* handle = curl_easy_init();
    ~CurlHandle() {
        if (handle) curl_easy_cleanup(handle);
    }
};

// Digests are compared as text, so a listed digest in capitals must be lowered to match what hex()
// gives.
std::string lowercaseAscii(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string hex(const unsigned char* bytes, unsigned length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Running digest fed in pieces, so a large file need not be in memory whole. finish() closes the
// computation: call it once, after the last update().
struct Sha256 {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    Sha256() { EVP_DigestInit_ex(context, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(context); }
    void update(const void* data, size_t size) { EVP_DigestUpdate(context, data, size); }
    std::string finish() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_DigestFinal_ex(context, digest, &length);
        return hex(digest, length);
    }
};

// Path segments go into the address percent-encoded, so that spaces, "?" or "#" in a listed
// name cannot change the request.
std::string encodedPath(std::string_view path) {
    std::string out;
    // The slash stays as it is, since it separates folders in a nested name. A name such as a
    // b.json becomes a%20b.json, and a multi-byte character is escaped byte by byte.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += char(c);
        } else {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

// Allows letters, digits, dot, underscore and hyphen, up to 128 characters. A slash is refused, so
// a branch named like a/b makes the listing fail rather than adding a path segment to the address.
bool validRevision(const std::string& revision) {
    if (revision.empty() || revision == "." || revision == ".." || revision.size() > 128) return false;
    for (unsigned char c : revision) {
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

void commonOptions(CURL* curl, const ModelDownloader::Options& options) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // The first address and the redirects are both held to HTTP and HTTPS, so a redirect cannot
    // lead to another scheme such as file.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(options.connectTimeout.count()));
    // Together with the next option this ends a transfer that stays under 1 byte per second for
    // the stall time, however long the whole download takes.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(options.stallTimeout.count()));
    // libcurl calls the progress function only when this is 0, and cancellation during a transfer
    // depends on that function.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

// State shared between installMissing and the two libcurl callbacks for one request. A non-null
// body selects the in-memory path; otherwise file and hash must both be set.
struct Transfer {
    std::stop_token stop;
    CURL* curl = nullptr;
    // Listing: the body in memory.
    std::string* body = nullptr;
    // File: streamed to disk and hashed on the way.
    std::FILE* file = nullptr;
    Sha256* hash = nullptr;
    int64_t written = 0;
    const std::function<void(int64_t)>* onBytes = nullptr;
    // Tells a disk failure apart from a network one, as either makes curl_easy_perform return an
    // error.
    bool failedWrite = false;
};

// Returns the number of bytes taken; libcurl treats a different number as an error and stops with
// CURLE_WRITE_ERROR.
size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return n;  // an error page is not the file: drop it
    if (t->body) {
        if (t->body->size() + n > maxListingBytes) return 0;
        t->body->append(data, n);
        return n;
    }
    if (std::fwrite(data, 1, n, t->file) != n) {
        t->failedWrite = true;
        return 0;
    }
    t->hash->update(data, n);
    t->written += int64_t(n);
    if (t->onBytes && *t->onBytes) (*t->onBytes)(t->written);
    return n;
}

// libcurl calls this even while no data arrives, so a stop request also ends a stalled transfer.
int transferProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return t->stop.stop_requested() ? 1 : 0;  // non-zero aborts the transfer
}

// Looks at the last path part only, so a dot in a folder name does not count. a/Model.JSON gives
// json, while .json and README give an empty string.
std::string extensionOf(std::string_view name) {
    const size_t slash = name.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return lowercaseAscii(std::string(last.substr(dot + 1)));
}

// spec points into the caller's span, which must stay alive until installMissing returns.
struct PlanEntry {
    const ModelSpec* spec;
    std::string revision;
    std::vector<ModelDownloader::ListedFile> files;
};

}  // namespace

ModelDownloader::ModelDownloader() : ModelDownloader(Options{}) {}
// Slashes at the end are dropped because each request path is appended with its own leading slash.
ModelDownloader::ModelDownloader(Options options) : options_(std::move(options)) {
    while (!options_.hubAddress.empty() && options_.hubAddress.back() == '/') options_.hubAddress.pop_back();
    initCurlOnce();
}

std::string ModelDownloader::defaultHubAddress() {
    if (const char* overridden = std::getenv("QUILLMERE_HUB_URL"); overridden && *overridden) return overridden;
    return hubConstant;
}

// Chooses which listed files are downloaded: a known extension in any letter case, and a relative
// path without empty or dot parts. Two dots in a row are refused anywhere in the name, even in
// a..b.json.
bool ModelDownloader::keeps(std::string_view name) {
    static const char* extensions[] = {"json", "safetensors", "txt", "model", "jinja"};
    const std::string extension = extensionOf(name);
    bool known = false;
    for (const char* e : extensions) known = known || extension == e;
    if (!known || name.empty() || name.front() == '.' || name.find("..") != std::string_view::npos) return false;
    // A listed name must stay inside the model folder: relative, with no empty, "." or ".."
    // part, and no NUL that would cut the path short.
    if (name.front() == '/' || name.find('\0') != std::string_view::npos) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// Turns the hub's JSON into the revision and the kept files. One malformed entry fails the whole
// listing, even for a file that keeps() would drop, since the entry is checked before the name is
// filtered.
Result<std::pair<std::string, std::vector<ModelDownloader::ListedFile>>> ModelDownloader::parseListing(
    std::string_view body, const std::string& repo) {
    // The last argument turns exceptions off, so bad JSON comes back as a discarded value.
    const nlohmann::json j = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return listingError();
    std::string revision = "main";
    if (auto sha = j.find("sha"); sha != j.end() && !sha->is_null()) {
        if (!sha->is_string()) return listingError();
        revision = sha->get<std::string>();
    }
    // The revision goes into every file address: only a plain commit id or branch name.
    if (!validRevision(revision)) return listingError();
    auto siblings = j.find("siblings");
    if (siblings == j.end() || !siblings->is_array()) return listingError();
    std::vector<ListedFile> kept;
    for (const auto& sibling : *siblings) {
        if (!sibling.is_object()) return listingError();
        auto name = sibling.find("rfilename");
        if (name == sibling.end() || !name->is_string()) return listingError();
        ListedFile file{name->get<std::string>(), std::nullopt, std::nullopt};
        if (auto size = sibling.find("size"); size != sibling.end() && !size->is_null()) {
            // An unsigned value above INT64_MAX turns negative in the conversion, so the same test
            // refuses it.
            if (!size->is_number_integer() || size->get<int64_t>() < 0) return listingError();
            file.size = size->get<int64_t>();
        }
        if (auto lfs = sibling.find("lfs"); lfs != sibling.end() && !lfs->is_null()) {
            if (!lfs->is_object()) return listingError();
            if (auto sha = lfs->find("sha256"); sha != lfs->end() && !sha->is_null()) {
                if (!sha->is_string()) return listingError();
                file.sha256 = sha->get<std::string>();
            }
        }
        if (keeps(file.name)) kept.push_back(std::move(file));
    }
    return std::make_pair(std::move(revision), std::move(kept));
}

// With no listed digest there is nothing to compare, so the answer is true without opening the
// file; installMissing has by then compared the sizes. A file that cannot be opened counts as
// different and is downloaded again.
bool ModelDownloader::matches(const fs::path& file, const std::optional<std::string>& sha256) {
    if (!sha256) return true;
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) return false;
    Sha256 hash;
    std::vector<char> buffer(hashChunkBytes);
    while (true) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n == 0) break;
        hash.update(buffer.data(), n);
    }
    std::fclose(in);
    return hash.finish() == lowercaseAscii(*sha256);
}

Status ModelDownloader::installMissing(std::span<const ModelSpec> specs,
                                       const std::function<void(Progress)>& onProgress, std::stop_token stop) const {
    auto report = [&](int64_t done, int64_t total) {
        if (onProgress) onProgress(Progress{done, total});
    };
    // Every failure leaves its technical detail in the log before the user's sentence goes up.
    auto failed = [&](Error error, const std::string& detail) {
        if (options_.log) options_.log(detail);
        return error;
    };

    // 1. Every listing first: nothing is downloaded unless all of them can be read.
    std::vector<PlanEntry> plan;
    for (const ModelSpec& spec : specs) {
        if (spec.isInstalled()) continue;
        CurlHandle curl;
        if (!curl.handle) return failed(networkError(), "curl_easy_init failed");
        std::string body;
        Transfer t{stop, curl.handle, &body};
        const std::string address = options_.hubAddress + "/api/models/" + spec.repo + "?blobs=true";
        curl_easy_setopt(curl.handle, CURLOPT_URL, address.c_str());
        commonOptions(curl.handle, options_);
        // Limits the whole listing request. File downloads set no such limit, as a large one may
        // rightly take long.
        curl_easy_setopt(curl.handle, CURLOPT_TIMEOUT, long(options_.listingTimeout.count()));
        curl_easy_setopt(curl.handle, CURLOPT_WRITEFUNCTION, writeBody);
        curl_easy_setopt(curl.handle, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(curl.handle, CURLOPT_XFERINFOFUNCTION, transferProgress);
        curl_easy_setopt(curl.handle, CURLOPT_XFERINFODATA, &t);
        const CURLcode code = curl_easy_perform(curl.handle);
        // Comes before the result code: a stop aborts the transfer, which would otherwise be
        // reported as a network failure.
        if (stop.stop_requested()) return cancelledError();
        long status = 0;
        curl_easy_getinfo(curl.handle, CURLINFO_RESPONSE_CODE, &status);
        if (code == CURLE_WRITE_ERROR && status == 200)  // over the size cap
            return failed(listingError(), "listing of " + spec.repo + " over the size cap");
        if (code != CURLE_OK)
            return failed(networkError(), "listing of " + spec.repo + ": " + curl_easy_strerror(code));
        if (status != 200)
            return failed(listingError(), "listing of " + spec.repo + ": HTTP " + std::to_string(status));
        auto listing = parseListing(body, spec.repo);
        if (!listing) return failed(listing.error(), "listing of " + spec.repo + ": unreadable body");
        plan.push_back({&spec, std::move(listing->first), std::move(listing->second)});
    }

    // 2. The total, with saturation rather than overflow on absurd listed sizes.
    int64_t total = 0;
    for (const auto& entry : plan) {
        // A file with no listed size adds nothing. The test subtracts from INT64_MAX because
        // adding first could overflow: with total at INT64_MAX - 10, a size of 11 gives INT64_MAX.
        for (const auto& file : entry.files)
            total = file.size && *file.size > INT64_MAX - total ? INT64_MAX : total + file.size.value_or(0);
    }
    int64_t done = 0;

    // 3. Model by model, file by file.
    for (const auto& entry : plan) {
        const fs::path folder = entry.spec->directory();
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return failed(fileSystemError(), "cannot create " + folder.string() + ": " + ec.message());

        for (const auto& file : entry.files) {
            if (stop.stop_requested()) return cancelledError();
            // A file listed without a size is never reused; it is downloaded again whatever is on
            // disk.
            const fs::path destination = folder / fs::path(file.name);

            // Reuse: listed size equal to the size on disk, then the digest (sizes first, so a
            // file of the wrong size is never hashed).
            if (file.size) {
                std::error_code sizeError;
                const uintmax_t onDisk = fs::file_size(destination, sizeError);
                if (!sizeError && int64_t(onDisk) == *file.size && matches(destination, file.sha256)) {
                    done += *file.size;
                    report(done, total);
                    continue;
                }
            }

            fs::create_directories(destination.parent_path(), ec);
            if (ec)
                return failed(fileSystemError(),
                              "cannot create " + destination.parent_path().string() + ": " + ec.message());
            // The partial file sits beside its destination (same file system, so the final
            // rename is atomic) under a dot name that no kept listing name can have.
            const fs::path partial = destination.parent_path() / ("." + destination.filename().string() + ".partial");
            // Mode wb empties what an interrupted run left, so each download starts from byte
            // zero.
            std::FILE* out = std::fopen(partial.c_str(), "wb");
            if (!out)
                return failed(fileSystemError(), "cannot write " + partial.string() + ": " +
                                                     std::error_code(errno, std::generic_category()).message());

            CurlHandle curl;
            Sha256 hash;
            // Fixed before the transfer, because writeBody passes this file's running count, not
            // an increment. With 500 bytes done, a count of 200 reports 700.
            const int64_t before = done;
            const std::function<void(int64_t)> onBytes = [&](int64_t bytes) { report(before + bytes, total); };
            Transfer t{stop, curl.handle, nullptr, out, &hash, 0, &onBytes};
            const std::string address = options_.hubAddress + "/" + entry.spec->repo + "/resolve/" + entry.revision +
                                        "/" + encodedPath(file.name);
            curl_easy_setopt(curl.handle, CURLOPT_URL, address.c_str());
            commonOptions(curl.handle, options_);
            curl_easy_setopt(curl.handle, CURLOPT_WRITEFUNCTION, writeBody);
            curl_easy_setopt(curl.handle, CURLOPT_WRITEDATA, &t);
            curl_easy_setopt(curl.handle, CURLOPT_XFERINFOFUNCTION, transferProgress);
            curl_easy_setopt(curl.handle, CURLOPT_XFERINFODATA, &t);
            const CURLcode code = curl_easy_perform(curl.handle);
            long status = 0;
            curl_easy_getinfo(curl.handle, CURLINFO_RESPONSE_CODE, &status);
            // Closing flushes buffered data, so a full disk may show up only here. It comes before
            // the rename, so that the file is complete when it gets its final name.
            const bool closed = std::fclose(out) == 0;
            auto discard = [&] { fs::remove(partial, ec); };

            if (stop.stop_requested()) {
                discard();
                return cancelledError();
            }
            // Checked before the curl code, because a refused write also ends the transfer with an
            // error and would pass for a network failure.
            if (t.failedWrite || (code == CURLE_OK && status == 200 && !closed)) {
                discard();
                return failed(fileSystemError(), "cannot write " + partial.string());
            }
            // Status 0 means no response arrived, and 200 with an error means the body was cut
            // short. With another status the server's answer says more, so it is reported below.
            if (code != CURLE_OK && (status == 200 || status == 0)) {
                discard();
                return failed(networkError(), entry.spec->repo + "/" + file.name + ": " + curl_easy_strerror(code));
            }
            if (status != 200) {
                discard();
                return failed(httpError(status),
                              entry.spec->repo + "/" + file.name + ": HTTP " + std::to_string(status));
            }
            // A body of another size than listed is damaged even when no digest is listed.
            if ((file.size && t.written != *file.size) ||
                (file.sha256 && hash.finish() != lowercaseAscii(*file.sha256))) {
                discard();
                // Also drops an older copy, which either failed the reuse check or had no listed
                // size to check.
                fs::remove(destination, ec);
                return failed(corruptedError(), entry.spec->repo + "/" + file.name + ": size or SHA-256 differs");
            }
            fs::rename(partial, destination, ec);
            if (ec) {
                discard();
                return failed(fileSystemError(), "cannot move " + partial.string() + ": " + ec.message());
            }
            done += file.size.value_or(0);
        }

        // Written once the last file of this model is in place, since isInstalled() looks at
        // nothing else. Models finished earlier stay installed if a later one fails.
        std::ofstream marker(folder / ".complete", std::ios::binary | std::ios::trunc);
        if (!marker)
            return failed(fileSystemError(), "cannot write " + (folder / ".complete").string() + ": " +
                                                 std::error_code(errno, std::generic_category()).message());
    }

    // Also runs when there was nothing to install, giving 0 of 0.
    report(total, total);
    return {};
}

}  // namespace qx
