// Fixtures shared by the app model's tests: a model over fakes in a clean home, files old
// enough for the mover's stability window, proposals stored in the library, installed models.
#pragma once

#include "Support/ServiceFakes.h"
#include "Support/AppTestEnvironment.h"

#include "QuillmereApp/Model/AppModel.h"
#include "QuillmereApp/Model/FileActionRules.h"

#include <filesystem>
#include <fstream>

namespace qxtest {

using namespace qxapp;  // the app model's names, as in the code under test

namespace fs = std::filesystem;

// Marks a model as installed the way the downloader does.
inline void installModel(const qx::ModelSpec& spec) {
    fs::create_directories(spec.directory());
    std::ofstream(spec.directory() / ".complete");
}

// A file last modified an hour ago, past the mover's stability window.
inline void writeOldFile(const std::string& path, const std::string& content = "contenuto") {
    writeFile(path, content);
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

inline qx::Instant modified(const std::string& path) {
    return std::chrono::file_clock::to_sys(fs::last_write_time(path));
}

class ModelTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        practice = inHome("Quillmere-Prova");
        inbox = practice + "/Inbox";
        fs::create_directories(inbox);
    }
    void TearDown() override {
        model.reset();
        AppTest::TearDown();
    }

    // Settings are written before the model reads them.
    void set(const char* key, const QVariant& value) {
        AppSettings::storeValue(key, value);
        AppSettings::writeToDisk();
    }

    AppModel& make() {
        model = std::make_unique<AppModel>(fakes.factory());
        return *model;
    }

    // An old file in `folder` and its stored proposal.
    qx::FileRecord propose(const std::string& folder, const std::string& name, const std::string& toFolder,
                           const std::string& toName, double confidence = 0.95) {
        const std::string path = folder + "/" + name;
        writeOldFile(path);
        auto record = qx::FileRecord::make(path, name, qx::FileRecord::Status::proposed, qx::FileKind::document,
                                           qx::FileCategory::documents);
        record.fileDate = modified(path);
        record.byteSize = int64_t(fs::file_size(path));
        record.proposedFolder = toFolder;
        record.proposedName = toName;
        record.confidence = confidence;
        auto stored = model->library().upsert(record);
        EXPECT_TRUE(stored) << (stored ? "" : stored.error().message);
        return stored ? *stored : record;
    }

    std::optional<qx::FileRecord> row(const std::string& path) {
        auto found = model->library().fileAtPath(path);
        return found ? *found : std::nullopt;
    }

    Fakes fakes;
    std::unique_ptr<AppModel> model;
    std::string practice;
    std::string inbox;
};

}  // namespace qxtest
