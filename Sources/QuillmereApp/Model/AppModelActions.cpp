// File actions and undo: accepting proposals (one, or every safe one), keeping, changing the
// destination, undoing a move, a batch, a day or the newest move, projects and rules.
#include "QuillmereApp/Model/AppModel.h"

#include "QuillmereApp/Model/AppLog.h"
#include "QuillmereApp/Model/FileActionRules.h"

#include "QXCore/Calendar.h"
#include "QXCore/FilePath.h"
#include "QXCore/PathGuard.h"
#include "QXIndex/Sqlite.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace qxapp {

namespace {

constexpr std::string_view acceptReason = "Proposta accettata";
constexpr int projectColours = 6;

// The sentence for the person; SQLite's English text after it goes to the log only.
QString text(const qx::Error& error) {
    const std::string sentence = qx::sql::sentenceOnly(error);
    if (sentence != error.message)
        AppLog::library().warning(QStringLiteral("azione non riuscita: ") + QString::fromStdString(error.message));
    return QString::fromStdString(sentence);
}

bool undoable(const qx::JournalEntry& entry) {
    return entry.status == qx::JournalEntry::Status::done && !entry.isUndoRecord();
}

}  // namespace

bool AppModel::isAllowed(const std::string& path) const {
    if (!settings_->testMode()) return true;
    return actions::isInside(path, AppSettings::practiceFolder().toStdString());
}

std::optional<QString> AppModel::accept(const qx::FileRecord& record, const std::optional<std::string>& name,
                                        const qx::Uuid& batch, bool showToast) {
    // The fixed text, not lastError: a view may have cleared that, and an empty answer
    // would read as a successful move.
    if (!canAct_) return libraryUnavailable_;
    if (!record.proposedFolder) return std::nullopt;
    const std::optional<std::string> chosen = name ? name : record.proposedName;
    if (!chosen) return std::nullopt;
    const std::string finalName = actions::nameKeepingExtension(*chosen, record.path);

    const std::string& source = record.path;
    const std::string& folder = *record.proposedFolder;
    if (!isAllowed(source) || !isAllowed(folder)) {
        QString message =
            QStringLiteral("Modalità prova: sposto solo dentro ") + AppSettings::practiceFolder() + QStringLiteral(".");
        fail(message);
        return message;
    }

    if (auto now = actions::diskState(source); now && actions::hasChanged(*now, record.fileDate, record.byteSize)) {
        post([this, source] { pipeline_->enqueue({source}, true); });
        QString message = QStringLiteral("Il file è cambiato dopo la lettura: lo rileggo prima di spostarlo.");
        fail(message);
        return message;
    }

    auto moved = mover_->move(source, folder, finalName, batch, acceptReason);
    if (!moved) {
        if (qx::FileMover::isError(moved.error(), qx::FileMover::MoveError::unchanged)) {
            qx::FileRecord accepted = record;
            accepted.status = qx::FileRecord::Status::accepted;
            (void)library_->upsert(accepted);
            syncEngine(record.id);
            reloadLists();
            return std::nullopt;
        }
        fail(text(moved.error()));
        return text(moved.error());
    }
    const qx::JournalEntry& entry = *moved;
    if (auto updated = library_->updatePath(source, entry.toPath); !updated) {
        fail(text(updated.error()));
        return text(updated.error());
    }
    qx::FileRecord accepted = record;
    accepted.path = entry.toPath;
    accepted.status = qx::FileRecord::Status::accepted;
    auto stored = library_->upsert(accepted);
    syncEngine(record.id);
    if (!stored) {
        fail(text(stored.error()));
        return text(stored.error());
    }
    reloadLists();
    if (showToast) {
        setToast(Toast{qx::Uuid::random(), QStringLiteral("File sistemato"),
                       QString::fromStdString(qx::filepath::lastComponent(entry.toPath)), batch});
    }
    return std::nullopt;
}

void AppModel::keep(const qx::FileRecord& record) {
    qx::FileRecord kept = record;
    kept.status = qx::FileRecord::Status::kept;
    (void)library_->upsert(kept);
    syncEngine(record.id);
    reloadLists();
}

void AppModel::changeFolder(const qx::FileRecord& record, const std::string& folder) {
    if (!isAllowed(folder) || qx::PathGuard::isProtected(folder)) {
        fail(QStringLiteral("Questa cartella non si può usare."));
        return;
    }
    qx::FileRecord changed = record;
    changed.proposedFolder = qx::filepath::standardized(folder);
    (void)library_->upsert(changed);
    syncEngine(record.id);
    reloadLists();
}

std::vector<qx::FileRecord> AppModel::safeArrivals() const {
    std::vector<qx::FileRecord> safe;
    for (const auto& record : arrivals_) {
        if (record.confidence >= actions::safeConfidence) safe.push_back(record);
    }
    return safe;
}

void AppModel::acceptAllSafe() {
    const qx::Uuid batch = qx::Uuid::random();
    const auto safe = safeArrivals();
    batching_ = true;
    int moved = 0;
    for (const auto& record : safe) {
        if (!accept(record, std::nullopt, batch, false)) ++moved;
    }
    batching_ = false;
    reloadLists();
    if (moved >= 1) setToast(Toast{qx::Uuid::random(), actions::movedTitle(moved), QStringLiteral("Adesso"), batch});
}

void AppModel::undo(const qx::JournalEntry& entry) {
    if (!canAct_) return;
    auto undone = mover_->undo(entry.id);
    if (!undone) {
        fail(text(undone.error()));
        return;
    }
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
        syncEngine(back.id);
        if (!stored) {
            fail(text(stored.error()));
            return;
        }
    }
    reloadLists();
}

void AppModel::undoBatch(const qx::Uuid& batch) {
    batching_ = true;
    auto entries = journal_->entriesOfBatch(batch);
    if (entries) {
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
            return;
        }
    }
}

void AppModel::addProject(const std::string& name) {
    qx::ProjectRecord project;
    project.name = name;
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
    if (record.id && *record.id > 0) {
        fileID = record.id;
    } else if (auto held = library_->fileAtPath(record.path); held && *held) {
        fileID = (*held)->id;
    } else {
        // A file the library has not read yet (a catalogue hit) is stored first, so that it can
        // belong to the project; the indexer reads its content later.
        std::error_code ec;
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
