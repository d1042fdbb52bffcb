// Undo (a move, a batch, a day or the newest move), projects, rules and the desktop's actions.
#include "QuillmereApp/Model/AppModel.h"

#include "QuillmereApp/Model/AppLog.h"
#include "QuillmereApp/Model/FileActionRules.h"

#include "QXCore/Calendar.h"
#include "QXIndex/Sqlite.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace qxapp {

namespace {

// The modulus for colour indexes, so addProject stores values from 0 to 5.
constexpr int projectColours = 6;

// The sentence for the person; SQLite's English text after it goes to the log only.
QString text(const qx::Error& error) {
    const std::string sentence = qx::sql::sentenceOnly(error);
    // The two differ only when sentenceOnly cut something off, so plain messages are not logged.
    if (sentence != error.message)
        AppLog::library().warning(QStringLiteral("azione non riuscita: ") + QString::fromStdString(error.message));
    return QString::fromStdString(sentence);
}

// Finished moves only, and not the records an undo itself leaves, or undoLast would undo its own
// undo.
bool undoable(const qx::JournalEntry& entry) {
    return entry.status == qx::JournalEntry::Status::done && !entry.isUndoRecord();
}

}  // namespace

void AppModel::undo(const qx::JournalEntry& entry) {
    if (!canAct_) return;
    auto undone = mover_->undo(entry.id);
    if (!undone) {
        fail(text(undone.error()));
        return;
    }
    // The library still holds the row under entry.toPath, where the move had put the file;
    // undone->toPath is where the mover has just put it back.
    if (auto updated = library_->updatePath(entry.toPath, undone->toPath); !updated) {
        fail(text(updated.error()));
        return;
    }
    auto row = library_->fileAtPath(undone->toPath);
    if (!row) {
        fail(text(row.error()));
        return;
    }
    if (*row) {
        qx::FileRecord back = **row;
        back.status = qx::FileRecord::Status::proposed;
        auto stored = library_->upsert(back);
        // Runs before the upsert's result is checked, because updatePath has already changed the
        // row and the engine needs the new path either way.
        syncEngine(back.id);
        if (!stored) {
            fail(text(stored.error()));
            return;
        }
    }
    // This can replace history_, and undoLast passes a reference into that list, so entry must not
    // be read after this call.
    reloadLists();
}

void AppModel::undoBatch(const qx::Uuid& batch) {
    // While this is set, the reloadLists() at the end of each undo does nothing; it must be
    // cleared before the single reload below.
    batching_ = true;
    auto entries = journal_->entriesOfBatch(batch);
    if (entries) {
        // Last entry first: if a file went from A to B and then B to C, listed in that order, the
        // second move must be undone before the first can find its file.
        for (auto it = entries->rbegin(); it != entries->rend(); ++it) {
            if (undoable(*it)) undo(*it);
        }
    }
    batching_ = false;
    reloadLists();
    setToast(std::nullopt);
}

void AppModel::undoDay(qx::Instant day) {
    batching_ = true;
    auto entries = journal_->entriesOnDay(day, qx::Calendar::current());
    if (entries) {
        for (const auto& entry : *entries) {
            if (undoable(entry)) undo(entry);
        }
    }
    batching_ = false;
    reloadLists();
}

void AppModel::undoLast() {
    for (const auto& entry : history_) {
        if (undoable(entry)) {
            undo(entry);
            // Leaving at once also matters because undo() may have replaced the list this loop
            // walks.
            return;
        }
    }
}

void AppModel::addProject(const std::string& name) {
    qx::ProjectRecord project;
    project.name = name;
    // With 7 projects loaded the new one gets 7 % 6 = 1; the first project gets 0.
    project.colorIndex = int64_t(projects_.size() % projectColours);
    (void)library_->save(project);
    reloadLists();
}

void AppModel::assign(const qx::FileRecord& record, const std::optional<qx::ProjectRecord>& project) {
    if (!record.id) return;
    (void)library_->setProject(*record.id, project ? project->id : std::nullopt);
    syncEngine(record.id);
    reloadLists();
}

void AppModel::addToProject(const qx::FileRecord& record, int64_t projectID) {
    std::optional<int64_t> fileID;
    // Catalogue hits carry negative ids that match no library row, so they are looked up by path
    // instead.
    if (record.id && *record.id > 0) {
        fileID = record.id;
    } else if (auto held = library_->fileAtPath(record.path); held && *held) {
        fileID = (*held)->id;
    } else {
        // A file the library has not read yet (a catalogue hit) is stored first, so that it can
        // belong to the project; the indexer reads its content later.
        std::error_code ec;
        // The error_code overload does not throw; a path that cannot be checked counts as absent
        // and ends in the failure below.
        if (fs::exists(record.path, ec)) {
            qx::FileRecord fresh = record;
            fresh.id.reset();
            fresh.projectID.reset();
            fresh.status = qx::FileRecord::Status::indexed;
            fresh.addedDate = std::chrono::system_clock::now();
            if (auto stored = library_->upsert(fresh)) fileID = stored->id;
        }
    }
    if (!fileID) {
        fail(QStringLiteral("Non riesco ad aggiungere il file al progetto: ") + QString::fromStdString(record.path));
        reloadLists();
        return;
    }
    (void)library_->setProject(*fileID, projectID);
    // Like assign(): only this file's row changed, stored or not a moment ago.
    syncEngine(fileID);
    reloadLists();
}

std::vector<qx::FileRecord> AppModel::files(int64_t projectID) {
    auto found = library_->filesInProject(projectID);
    return found ? std::move(*found) : std::vector<qx::FileRecord>{};
}

void AppModel::save(const qx::RuleRecord& rule) {
    (void)library_->save(rule);
    // The pipeline works from the rules startWatching() last handed it, so reloading the lists
    // alone would not reach it.
    settingsChanged();
}

void AppModel::deleteRule(const qx::RuleRecord& rule) {
    (void)library_->deleteRule(rule);
    settingsChanged();
}

void AppModel::open(const qx::FileRecord& record) {
    if (factory_.desktop) factory_.desktop->open(record.path);
}

void AppModel::reveal(const qx::FileRecord& record) {
    if (factory_.desktop) factory_.desktop->reveal(record.path);
}

void AppModel::copyFile(const qx::FileRecord& record) {
    if (factory_.desktop) factory_.desktop->copyFile(record.path);
}

}  // namespace qxapp
