// What the tests of the arrivals queue and of the history, rules and folders pages share: a
// real app model over a temporary library with organising on and the models installed,
// dialogs that answer from a script, and helpers that fill the queue and the journal.
#pragma once

#include "Support/AppModelTestSupport.h"

#include "QuillmereApp/Shared/DialogService.h"

#include "QXAI/ModelCatalog.h"
#include "QXCore/JournalEntry.h"

#include <QWidget>

#include <deque>

namespace qxapp::pagestest {

using namespace qxtest;

// Answers each chooser and question with the next scripted answer; records what it was asked.
class FakeDialogs final : public DialogService {
public:
    std::optional<QString> chooseFolder(QWidget*, const FolderRequest& request) override {
        folderRequests.push_back(request);
        if (folders.empty()) return std::nullopt;
        auto answer = folders.front();
        folders.pop_front();
        if (duringDialog) duringDialog();
        return answer;
    }
    bool confirm(QWidget*, const Question& question) override {
        questions.push_back(question);
        if (duringDialog) duringDialog();
        if (answers.empty()) return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::deque<std::optional<QString>> folders;
    std::deque<bool> answers;
    std::vector<FolderRequest> folderRequests;
    std::vector<Question> questions;
    // Runs while a dialog is "open": what the event loop might do meanwhile.
    std::function<void()> duringDialog;
};

class PagesTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        for (const auto& spec : qx::ModelCatalog::all()) installModel(spec);
        set(AppSettings::organizeEnabledKey, true);
    }

    AppModel& started() {
        auto& m = make();
        m.start();
        return m;
    }

    std::string documents() const { return practice + "/Documenti"; }

    // `count` proposals in the inbox, oldest first; every third is below the safe confidence.
    std::vector<qx::FileRecord> fillQueue(int count) {
        std::vector<qx::FileRecord> records;
        for (int i = 0; i < count; ++i) {
            auto record = propose(inbox, "scansione-" + std::to_string(i) + ".pdf", documents(),
                                  "documento-" + std::to_string(i), i % 3 == 2 ? 0.5 : 0.95);
            records.push_back(record);
        }
        model->refresh();
        return records;
    }

    // A settled journal entry written straight to the journal.
    qx::JournalEntry journalEntry(const std::string& from, const std::string& to, qx::Instant date,
                                  qx::JournalEntry::Status status = qx::JournalEntry::Status::done,
                                  qx::JournalEntry::Action action = qx::JournalEntry::Action::move,
                                  const std::string& reason = "Proposta accettata") {
        qx::JournalEntry entry;
        entry.id = qx::Uuid::random();
        entry.batchID = qx::Uuid::random();
        entry.date = date;
        entry.action = action;
        entry.fromPath = from;
        entry.toPath = to;
        entry.status = status;
        entry.reason = reason;
        EXPECT_TRUE(model->journal().save(entry));
        return entry;
    }

    FakeDialogs dialogs;
};

}  // namespace qxapp::pagestest
