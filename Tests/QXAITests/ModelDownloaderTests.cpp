// The downloader against a loopback hub (cpp-httplib): listings, files, redirects, errors,
// unsafe listings, time-outs and an install interrupted half-way then resumed.
#include "QXAI/ModelDownloader.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using qx::ModelDownloader;

namespace {

// Gives the digest as lower-case hex, two characters for each byte, so SHA-256 yields 64. The hub
// uses it for the digests in its listings and the tests use it for expected values.
std::string sha256(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out;
    // Two hex digits and the terminating zero that snprintf writes.
    char buffer[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(buffer, sizeof buffer, "%02x", digest[i]);
        out += buffer;
    }
    return out;
}

// The value normal must stay first: a file with no fault set is looked up with operator[], which
// creates a zero value, and zero has to mean normal service.
enum class Serve { normal, notFound, redirect, corrupted, shortBody, interrupted };

// A hub on 127.0.0.1: listings by repository, files by name, with a fault per file.
class LoopbackHub {
public:
    // Registers the routes before listening starts, then returns only once the server is running,
    // so a test can send requests straight away. The handlers run on the server's own threads
    // while the test thread changes files and faults, which is why both sides go through the
    // mutex.
    LoopbackHub() {
        // The group takes in slashes, since a repository name such as test/alpha contains one.
        server_.Get(R"(/api/models/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::string repo = req.matches[1];
            std::lock_guard lock(mutex_);
            ++requests_["listing:" + repo];
            // The mutex is released for the sleep so that other requests and the test's own
            // setters are not blocked meanwhile. It has to be locked again afterwards, because the
            // lock_guard will unlock it on return. The 2.5 seconds exceed the one-second listing
            // time-out that the fixture sets.
            if (hangListings_) {
                mutex_.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                mutex_.lock();
            }
            auto it = listings_.find(repo);
            // A repository without a listing answers 500, which gives the tests a server error
            // without a separate switch.
            if (it == listings_.end()) {
                res.status = 500;
                return;
            }
            res.set_content(it->second, "application/json");
        });
        server_.Get(R"(/cdn/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            // Redirected files are served from here and are not counted, so a redirected download
            // still counts as one request, made at the resolve address.
            std::lock_guard lock(mutex_);
            res.set_content(files_[req.matches[1]], "application/octet-stream");
        });
        // The revision group excludes slashes but the name group does not. For
        // /test/alpha/resolve/main/sub/vocab.txt the groups are test/alpha, main and
        // sub/vocab.txt.
        server_.Get(R"(/(.+)/resolve/([^/]+)/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string name = req.matches[3];
            std::lock_guard lock(mutex_);
            // Counted before the fault is applied, so a failed attempt counts too. The tests rely
            // on this to tell a reused file from one that was fetched again.
            ++requests_[name];
            revisions_.push_back(req.matches[2]);
            // A copy and not a reference: the interrupted case hands it to a provider that runs
            // after this handler has returned and released the mutex.
            const std::string content = files_[name];
            switch (faults_[name]) {
                case Serve::normal: res.set_content(content, "application/octet-stream"); break;
                case Serve::notFound:
                    res.status = 404;
                    res.set_content("Entry not found", "text/plain");
                    break;
                case Serve::redirect: res.set_redirect("/cdn/" + name, 302); break;
                // Replaces the last byte and keeps the length, so a size check passes and only the
                // digest can reveal the damage.
                case Serve::corrupted:
                    res.set_content(content.substr(0, content.size() - 1) + "?", "application/octet-stream");
                    break;
                // The response declares the length of the half it sends, so HTTP sees a complete
                // answer. Only the size or the digest in the listing shows that bytes are missing.
                case Serve::shortBody:
                    res.set_content(content.substr(0, content.size() / 2), "application/octet-stream");
                    break;
                case Serve::interrupted:
                    // Promises the whole length, sends half, then drops the connection.
                    res.set_content_provider(content.size(), "application/octet-stream",
                                             [content](size_t offset, size_t, httplib::DataSink& sink) {
                                                 // The server calls this repeatedly with the offset
                                                 // reached so far. The first call, at offset 0,
                                                 // writes half; for 300003 bytes that is 150001. The
                                                 // next call finds the offset there and returns
                                                 // false, which ends the transfer before the promised
                                                 // length.
                                                 if (offset >= content.size() / 2) return false;
                                                 sink.write(content.data(), content.size() / 2);
                                                 return true;
                                             });
                    break;
            }
        });
        // The system picks a free port, so test programs running side by side do not collide.
        // Binding here, before the thread starts, means the port is already known when address()
        // is called.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Stopping must come before joining: the thread sits in the listening loop until stop() ends
    // it. Destroying a std::thread that is still joinable would terminate the program.
    ~LoopbackHub() {
        server_.stop();
        thread_.join();
    }

    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void addFile(const std::string& name, const std::string& content) {
        std::lock_guard lock(mutex_);
        files_[name] = content;
    }
    void setFault(const std::string& name, Serve how) {
        std::lock_guard lock(mutex_);
        faults_[name] = how;
    }
    void setListing(const std::string& repo, const std::string& body) {
        std::lock_guard lock(mutex_);
        listings_[repo] = body;
    }
    // A listing of `names` served with their sizes, digests only for `withDigest`.
    void list(const std::string& repo, const std::vector<std::string>& names, const std::set<std::string>& withDigest,
              const std::string& sha = "0123abcd") {
        // Sizes and digests are taken from the stored files at this moment, so files must be added
        // before they are listed. Content changed later would no longer agree with the listing.
        nlohmann::json siblings = nlohmann::json::array();
        for (const auto& name : names) {
            nlohmann::json sibling{{"rfilename", name}, {"size", files_[name].size()}};
            // Files outside the set carry a size only, so the downloader has nothing but the
            // length to judge them by.
            if (withDigest.count(name))
                sibling["lfs"] = {{"sha256", sha256(files_[name])}, {"size", files_[name].size()}};
            siblings.push_back(sibling);
        }
        nlohmann::json listing{{"siblings", siblings}, {"id", repo}};
        // An empty argument leaves the key out altogether, which is how a test asks for the
        // fallback revision. A key that is present but empty is a different case, and makes the
        // listing unusable.
        if (!sha.empty()) listing["sha"] = sha;
        // setListing takes the mutex, which is not recursive, so this method must not be holding
        // it at the call.
        setListing(repo, listing.dump());
    }
    void hangListings(bool hang) {
        std::lock_guard lock(mutex_);
        hangListings_ = hang;
    }
    int requests(const std::string& key) {
        std::lock_guard lock(mutex_);
        // A key that was never requested is created with the count 0, so asking about an untouched
        // file is fine.
        return requests_[key];
    }
    int totalFileRequests() {
        std::lock_guard lock(mutex_);
        int n = 0;
        // Listing requests share the map under the prefix "listing:" and add nothing to this sum.
        // rfind with position 0 tests for a prefix without searching the rest of the key.
        for (const auto& [k, v] : requests_) n += k.rfind("listing:", 0) == 0 ? 0 : v;
        return n;
    }
    std::vector<std::string> revisions() {
        std::lock_guard lock(mutex_);
        return revisions_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::map<std::string, std::string> files_, listings_;
    std::map<std::string, Serve> faults_;
    std::map<std::string, int> requests_;
    std::vector<std::string> revisions_;
    bool hangListings_ = false;
};

class ModelDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sizes matter to the progress test: 21, 300003, 6 and 14 bytes for the first four,
        // then 15 for second.json. The readme is there to be filtered out.
        hub.addFile("config.json", R"({"model_type":"tiny"})");
        hub.addFile("model.safetensors", std::string(300000, 'w') + "end");
        hub.addFile("sub/vocab.txt", "a\nb\nc\n");
        hub.addFile("chat_template.jinja", "{{ messages }}");
        hub.addFile("README.md", "# readme");
        hub.addFile("second.json", R"({"second":true})");
    }

    ModelDownloader downloader() {
        ModelDownloader::Options options;
        // The trailing slash is deliberate: an address written with one has to lead to the same
        // routes as one without.
        options.hubAddress = hub.address() + "/";
        // Short limits keep the failing cases quick. The listing limit must stay below the 2.5
        // seconds that a hanging listing takes.
        options.listingTimeout = std::chrono::seconds(1);
        options.stallTimeout = std::chrono::seconds(2);
        options.log = [this](const std::string& detail) { logged.push_back(detail); };
        return ModelDownloader(options);
    }

    // Clears both records first, so that counts such as one log line refer to this call alone. A
    // new downloader is made each time, so anything a second install reuses must come from the
    // disk and not from memory.
    qx::Status install(std::vector<qx::ModelSpec> specs) {
        reports.clear();
        logged.clear();
        return downloader().installMissing(specs, [this](ModelDownloader::Progress p) { reports.push_back(p); });
    }

    // Finds temporary files of unfinished downloads by ".partial" anywhere in the file name. With
    // the error code a folder that does not exist gives an empty list and no exception, so it can
    // also be called when nothing was written.
    static std::vector<std::string> leftovers(const fs::path& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it) {
            if (it->path().filename().string().find(".partial") != std::string::npos)
                names.push_back(it->path().string());
        }
        return names;
    }

    qxtest::TempFolder env{qxtest::TempFolder::Environment::standIn};
    LoopbackHub hub;
    std::vector<ModelDownloader::Progress> reports;
    std::vector<std::string> logged;  // the technical detail of the last install's failure
    const qx::ModelSpec alpha{"test/alpha", 100};
    const qx::ModelSpec beta{"test/beta", 100};
};

TEST_F(ModelDownloaderTest, InstallsKeptFilesWithProgressAndMarker) {
    hub.list("test/alpha", {"config.json", "model.safetensors", "sub/vocab.txt", "README.md", "chat_template.jinja"},
             {"model.safetensors", "config.json"});
    hub.list("test/beta", {"second.json"}, {}, "");  // no "sha": the revision is "main"

    ASSERT_TRUE(install({alpha, beta}).ok());
    EXPECT_EQ(qxtest::readFile(alpha.directory() / "config.json"), R"({"model_type":"tiny"})");
    EXPECT_EQ(qxtest::readFile(alpha.directory() / "chat_template.jinja"), "{{ messages }}");
    EXPECT_EQ(qxtest::readFile(alpha.directory() / "sub/vocab.txt"), "a\nb\nc\n");
    EXPECT_EQ(fs::file_size(alpha.directory() / "model.safetensors"), 300003u);
    EXPECT_FALSE(fs::exists(alpha.directory() / "README.md"));
    EXPECT_EQ(hub.requests("README.md"), 0);
    EXPECT_TRUE(alpha.isInstalled());
    EXPECT_TRUE(beta.isInstalled());
    EXPECT_TRUE(leftovers(env.dataHome()).empty());

    const std::vector<std::string> revisions = hub.revisions();
    ASSERT_FALSE(revisions.empty());
    // The models are fetched in the order given, so the first revision requested is alpha's commit
    // and the last is beta's fallback, main.
    EXPECT_EQ(revisions.front(), "0123abcd");
    EXPECT_EQ(revisions.back(), "main");

    // The sum covers the kept files of both models: config, weights, vocabulary and template of
    // alpha, then beta's second.json. The readme is absent because it is never downloaded.
    const int64_t total = 21 + 300003 + 6 + 14 + 15;
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (ModelDownloader::Progress{total, total}));
    // The total is already complete in the first report, so both listings have to be read before
    // progress starts. The bytes done may repeat but must not fall, or a progress bar would jump
    // back.
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].bytesTotal, total);
        if (i) {
            EXPECT_GE(reports[i].bytesDone, reports[i - 1].bytesDone);
        }
    }

    // Installed models are skipped without a request; the one report is 0 of 0.
    const int before = hub.requests("listing:test/alpha");
    ASSERT_TRUE(install({alpha, beta}).ok());
    EXPECT_EQ(hub.requests("listing:test/alpha"), before);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (ModelDownloader::Progress{0, 0}));
    // With a total of 0 the fraction must be a plain 0 and not the result of dividing zero by
    // zero.
    EXPECT_EQ(reports[0].fraction(), 0.0);
}

TEST_F(ModelDownloaderTest, ReusesIntactFilesAndReplacesChangedOnes) {
    // The vocabulary gets no digest here, so that both ways of recognising an intact file are
    // used, by digest and by size.
    hub.list("test/alpha", {"config.json", "model.safetensors", "sub/vocab.txt"}, {"config.json", "model.safetensors"});
    ASSERT_TRUE(install({alpha}).ok());
    // Without the marker the model counts as missing again although its files are still there,
    // which makes the next install examine them one by one.
    fs::remove(alpha.directory() / ".complete");
    // Same size, other content: the digest catches it and the file comes again.
    qxtest::writeFile(alpha.directory() / "config.json", R"({"model_type":"TINY"})");

    ASSERT_TRUE(install({alpha}).ok());
    EXPECT_EQ(hub.requests("model.safetensors"), 1) << "an intact file is reused";
    EXPECT_EQ(hub.requests("sub/vocab.txt"), 1) << "listed size and no digest: reused";
    EXPECT_EQ(hub.requests("config.json"), 2);
    EXPECT_EQ(qxtest::readFile(alpha.directory() / "config.json"), R"({"model_type":"tiny"})");
    EXPECT_TRUE(alpha.isInstalled());
}

TEST_F(ModelDownloaderTest, DamagedDownloadsAreRefused) {
    struct Case {
        Serve fault;
        bool listedDigest;
    };
    // A wrong digest; and a body shorter than listed, which must fail even with no digest.
    for (const Case& c : {Case{Serve::corrupted, true}, Case{Serve::shortBody, false}, Case{Serve::shortBody, true}}) {
        // Names the fault in failure messages, since the checks below are the same for the three
        // rounds. The rounds share one model folder: config.json stays from the first, while the
        // damaged weights must be gone each time.
        SCOPED_TRACE(int(c.fault));
        hub.setFault("model.safetensors", c.fault);
        hub.list("test/alpha", {"config.json", "model.safetensors"},
                 c.listedDigest ? std::set<std::string>{"model.safetensors"} : std::set<std::string>{});
        auto status = install({alpha});
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().code, ModelDownloader::corrupted);
        EXPECT_EQ(status.error().message, "Un file del modello è arrivato danneggiato. Riprova.");
        // One failed install writes one line of detail. The file name belongs there, while the
        // message for the user speaks of a damaged file without naming it.
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find("test/alpha/model.safetensors"), std::string::npos) << logged[0];
        EXPECT_FALSE(fs::exists(alpha.directory() / "model.safetensors"));
        EXPECT_TRUE(fs::exists(alpha.directory() / "config.json")) << "files verified before stay";
        EXPECT_FALSE(alpha.isInstalled());
        // A refused download must take its temporary file with it, and the absent marker keeps the
        // model from being used.
        EXPECT_TRUE(leftovers(env.dataHome()).empty());
    }
}

TEST_F(ModelDownloaderTest, HttpErrorsAndRedirects) {
    // The first file is served normally and the second fails, so the error comes up in the middle
    // of an install.
    hub.setFault("sub/vocab.txt", Serve::notFound);
    hub.list("test/alpha", {"config.json", "sub/vocab.txt"}, {});
    auto status = install({alpha});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, ModelDownloader::http);
    EXPECT_EQ(status.error().message,
              "Il server dei modelli non ha dato uno dei file (errore 404). Riprova tra qualche minuto.");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("sub/vocab.txt: HTTP 404"), std::string::npos) << logged[0];
    EXPECT_FALSE(fs::exists(alpha.directory() / "sub/vocab.txt"));
    EXPECT_TRUE(leftovers(env.dataHome()).empty());

    // The hub answers with a 302 to its /cdn/ route, so the content arrives only if the downloader
    // follows the redirect.
    hub.setFault("sub/vocab.txt", Serve::redirect);
    hub.setFault("config.json", Serve::redirect);
    ASSERT_TRUE(install({alpha}).ok());
    EXPECT_EQ(qxtest::readFile(alpha.directory() / "sub/vocab.txt"), "a\nb\nc\n");
}

TEST_F(ModelDownloaderTest, UnsafeListingsNeverWriteOutsideTheModelFolder) {
    hub.addFile("ok.json", "{}");
    nlohmann::json siblings = nlohmann::json::array();
    for (const char* name : {"../escape.json", "sub/../../escape.json", "/tmp/absolute.json", ".hidden.json",
                             "a/./b.json", "a//b.json", "sub/.json", "ok.json"}) {
        siblings.push_back({{"rfilename", name}, {"size", 2}});
    }
    hub.setListing("test/alpha", nlohmann::json{{"sha", "abc"}, {"siblings", siblings}}.dump());
    // Names that are refused are passed over and do not fail the install; ok.json alone is enough
    // for success. The single file request shows that the others were not even asked for.
    ASSERT_TRUE(install({alpha}).ok());
    EXPECT_EQ(hub.totalFileRequests(), 1);
    EXPECT_EQ(hub.requests("ok.json"), 1);
    // Both climbing names would end up here: the model folder lies directly under Models, so
    // ../escape.json and sub/../../escape.json each resolve to Models/escape.json.
    EXPECT_FALSE(fs::exists(env.dataHome() / "Quillmere/Models/escape.json"));
    EXPECT_FALSE(fs::exists(env.dataHome() / "Quillmere/escape.json"));

    // A revision that is not a plain commit id or branch name makes the listing unusable.
    for (const char* revision : {"../../etc", "main?x=1", "a b", "..", ""}) {
        // The list of files is empty, so the revision is the one thing that can make this listing
        // fail. It becomes part of the download address, where a query mark, a space or a climbing
        // path would change what is requested.
        hub.setListing("test/beta", nlohmann::json{{"sha", revision}, {"siblings", nlohmann::json::array()}}.dump());
        auto status = install({beta});
        ASSERT_FALSE(status.ok()) << revision;
        EXPECT_EQ(status.error().code, ModelDownloader::listing) << revision;
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find("test/beta"), std::string::npos) << logged[0];
    }
}

TEST_F(ModelDownloaderTest, ListingFailures) {
    // Each body breaks one expectation: not JSON, no file list, an entry without a name, a size
    // given as text, a revision that is a number, and a digest that is a number. A wrong type must
    // end as a listing error and not as an exception from the JSON library.
    const std::string unreadable[] = {"not json",
                                      R"({"sha":"x"})",
                                      R"({"siblings":[{"size":3}]})",
                                      R"({"siblings":[{"rfilename":"a.json","size":"3"}]})",
                                      R"({"sha":5,"siblings":[]})",
                                      R"({"siblings":[{"rfilename":"a.json","lfs":{"sha256":1}}]})"};
    for (const auto& body : unreadable) {
        hub.setListing("test/beta", body);
        auto status = install({beta});
        ASSERT_FALSE(status.ok()) << body;
        EXPECT_EQ(status.error().code, ModelDownloader::listing) << body;
    }
    // The status is a server error, yet the user's message speaks of the listing, because that is
    // the step that failed.
    auto status500 = install({alpha});  // no listing for alpha: the hub answers 500
    ASSERT_FALSE(status500.ok());
    // The user reads what happened and what to do; which repository failed is for the log.
    EXPECT_EQ(status500.error().message,
              "Non riesco a leggere l'elenco dei file del modello. Riprova tra qualche minuto.");
    EXPECT_EQ(status500.error().message.find("test/"), std::string::npos);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("test/alpha: HTTP 500"), std::string::npos) << logged[0];

    // The second listing fails: nothing of the first model is fetched, not even its folder.
    hub.list("test/alpha", {"config.json"}, {});
    hub.setListing("test/beta", "not json");
    // Alpha comes first and its listing is good, so the missing folder and the zero file requests
    // show that listings are read for the whole set before the first download.
    auto status = install({alpha, beta});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, ModelDownloader::listing);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("test/beta"), std::string::npos) << logged[0];
    EXPECT_FALSE(fs::exists(alpha.directory()));
    EXPECT_EQ(hub.totalFileRequests(), 0);
}

TEST_F(ModelDownloaderTest, ListingThatNeverAnswersTimesOut) {
    hub.list("test/alpha", {"config.json"}, {});
    hub.hangListings(true);
    auto status = install({alpha});
    ASSERT_FALSE(status.ok());
    // Silence counts as a network problem and not as a bad listing, so the user is told to check
    // the connection.
    EXPECT_EQ(status.error().code, ModelDownloader::network);
    EXPECT_EQ(status.error().message, "Non riesco a scaricare il modello: controlla la connessione e riprova.");
    EXPECT_FALSE(fs::exists(alpha.directory()));
    // The handler may still be asleep at this point, but it gave up the mutex for that time, so
    // this call does not wait for it.
    hub.hangListings(false);
}

TEST_F(ModelDownloaderTest, NoServerReadsAsAConnectionProblem) {
    // Port 1 on the loopback: nothing listens, the connection is refused at once.
    ModelDownloader::Options options;
    options.hubAddress = "http://127.0.0.1:1";
    options.log = [this](const std::string& detail) { logged.push_back(detail); };
    // An empty progress function is passed, so callers that do not want reports need no dummy.
    auto status = ModelDownloader(options).installMissing(std::vector<qx::ModelSpec>{alpha}, {});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, ModelDownloader::network);
    EXPECT_EQ(status.error().message, "Non riesco a scaricare il modello: controlla la connessione e riprova.");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("test/alpha"), std::string::npos) << logged[0];
}

TEST_F(ModelDownloaderTest, InterruptedInstallResumesFileByFile) {
    hub.list("test/alpha", {"config.json", "model.safetensors", "sub/vocab.txt"}, {"model.safetensors"});
    hub.setFault("model.safetensors", Serve::interrupted);
    auto status = install({alpha});
    ASSERT_FALSE(status.ok());
    // A connection dropped before the promised length is a network error. The short body in the
    // damage test, whose declared length is correct, counts as corrupted instead.
    EXPECT_EQ(status.error().code, ModelDownloader::network);
    EXPECT_EQ(status.error().message, "Non riesco a scaricare il modello: controlla la connessione e riprova.");
    EXPECT_TRUE(fs::exists(alpha.directory() / "config.json"));
    EXPECT_FALSE(fs::exists(alpha.directory() / "model.safetensors"));
    EXPECT_FALSE(alpha.isInstalled());
    EXPECT_TRUE(leftovers(env.dataHome()).empty());

    hub.setFault("model.safetensors", Serve::normal);
    // The second run finds config.json on disk and keeps it. The weights left no partial file
    // behind, so they start again from the first byte and bring their request count to two.
    ASSERT_TRUE(install({alpha}).ok());
    EXPECT_EQ(hub.requests("config.json"), 1) << "placed before the interruption: reused";
    EXPECT_EQ(hub.requests("model.safetensors"), 2) << "fetched again from its start";
    EXPECT_EQ(fs::file_size(alpha.directory() / "model.safetensors"), 300003u);
    EXPECT_TRUE(alpha.isInstalled());
}

TEST_F(ModelDownloaderTest, CancelledBeforeTheNextFile) {
    hub.list("test/alpha", {"config.json", "sub/vocab.txt"}, {});
    // The stop is requested from inside the first progress report, so it arrives while the install
    // is running. The source outlives the call, which the callback needs because it captures it by
    // reference.
    std::stop_source stop;
    auto status = downloader().installMissing(
        std::vector<qx::ModelSpec>{alpha}, [&](ModelDownloader::Progress) { stop.request_stop(); }, stop.get_token());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, ModelDownloader::cancelled);
    // However far the install had come, a cancelled one must not leave the marker, or the model
    // would count as complete.
    EXPECT_FALSE(alpha.isInstalled());
}

TEST(ModelDownloader, KeepFilterAndDigests) {
    struct Case {
        const char* name;
        bool kept;
    };
    // A name is kept for the ending of its last component, compared without regard to case:
    // Config.JSON passes, while json has no dot and dir.json/file has its ending on the folder.
    // Two dots are refused even inside a name, as in a..b.json, which is stricter than refusing
    // them as a path component.
    const Case cases[] = {{"README.md", false},      {".gitattributes", false},     {"images/preview.png", false},
                          {"tokenizer.model", true}, {"chat_template.jinja", true}, {"model.safetensors", true},
                          {"sub/vocab.txt", true},   {"Config.JSON", true},         {"a..b.json", false},
                          {"/abs.json", false},      {"a//b.json", false},          {"a/./b.json", false},
                          {"json", false},           {"dir.json/file", false}};
    for (const auto& c : cases) EXPECT_EQ(ModelDownloader::keeps(c.name), c.kept) << c.name;

    qxtest::TempFolder env{qxtest::TempFolder::Environment::standIn};
    const fs::path file = env.path() / "f.bin";
    qxtest::writeFile(file, "hello");
    const std::string digest = sha256("hello");
    std::string upper = digest;
    // The cast keeps toupper within its valid range, because a negative char value would be
    // undefined behaviour. The upper-case copy shows that digests are compared without regard to
    // case.
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(ModelDownloader::matches(file, digest));
    EXPECT_TRUE(ModelDownloader::matches(file, upper));
    EXPECT_TRUE(ModelDownloader::matches(file, std::nullopt));
    // With no digest there is nothing to compare, so the answer is true even for a file that does
    // not exist. Existence and size therefore have to be checked elsewhere before this answer is
    // relied on.
    EXPECT_TRUE(ModelDownloader::matches(env.path() / "missing", std::nullopt));
    EXPECT_FALSE(ModelDownloader::matches(env.path() / "missing", digest));
    EXPECT_FALSE(ModelDownloader::matches(file, sha256("hellO")));

    // The address is read from the environment at each call, so setting and removing the variable
    // takes effect at once. It is removed again here so that the public hub becomes the default
    // for what follows.
    setenv("QUILLMERE_HUB_URL", "http://127.0.0.1:9", 1);
    EXPECT_EQ(ModelDownloader::defaultHubAddress(), "http://127.0.0.1:9");
    unsetenv("QUILLMERE_HUB_URL");
    EXPECT_EQ(ModelDownloader::defaultHubAddress(), "https://huggingface.co");
}

}  // namespace
