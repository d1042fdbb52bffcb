// The proposals waiting in the arrivals, and what is done with them: accepting one (the move),
// keeping it where it is, changing its folder, accepting every safe one, and the automatic
// moves of automatic mode with their one debounced toast per burst.
//
//   qxapp::ArrivalsQueue& arrivals = model.arrivalsQueue();
//   QObject::connect(&arrivals, &qxapp::ArrivalsQueue::arrivalsChanged, view, &View::reload);
//   if (auto error = arrivals.accept(record, std::nullopt, qx::Uuid::random(), true)) show(*error);
//
// A record the pipeline has just stored updates the list from the record itself: the library is
// read again only when a full list loses a row. Lives on the thread of the Qt event loop and is
// used there only.
#pragma once

#include "QuillmereApp/Model/AppClock.h"
#include "QuillmereApp/Model/AppSettings.h"
#include "QuillmereApp/Model/SearchService.h"
#include "QuillmereApp/Model/Toast.h"

#include "QXCore/FileMover.h"
#include "QXIndex/Library.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qxapp {

class ArrivalsQueue final : public QObject {
    Q_OBJECT

public:
    // The longest list kept: the oldest proposals first.
    static constexpr int limit = 500;

    struct Services {
        std::shared_ptr<qx::Library> library;
        // The mover of the moment: the model builds a new one when the allowed roots change.
        std::function<qx::FileMover&()> mover;
        SearchService* search = nullptr;  // its cache follows every row changed here
        const AppSettings* settings = nullptr;
        std::shared_ptr<AppClock> clock;
        // Set when the library cannot be written: every accept answers this text.
        std::optional<QString> refusal;
    };
    // What the queue tells its owner; each may be left empty.
    struct Reactions {
        std::function<void(const QString&)> failed;     // an action failed: the text for the person
        std::function<void(const Toast&)> toast;        // a move to announce, with its undo
        std::function<void()> libraryChanged;           // rows and journal changed: the other lists
    };

    ArrivalsQueue(Services services, Reactions reactions, QObject* parent = nullptr);
    ~ArrivalsQueue() override;

    const std::vector<qx::FileRecord>& arrivals() const { return arrivals_; }
    // The proposals confident enough to accept all at once.
    std::vector<qx::FileRecord> safeArrivals() const;

    // In practice mode only paths inside the practice folder; otherwise every path.
    bool isAllowed(const std::string& path) const;
    // None on success, else the error text (also reported through `failed`).
    std::optional<QString> accept(const qx::FileRecord& record, const std::optional<std::string>& name,
                                  const qx::Uuid& batch, bool showToast);
    void keep(const qx::FileRecord& record);
    void changeFolder(const qx::FileRecord& record, const std::string& folder);
    // One batch, one toast.
    void acceptAllSafe();

    // A record the pipeline has just stored: the list follows it, and in automatic mode a
    // confident proposal directly inside a watched folder is moved at once.
    void processed(const qx::FileRecord& record);
    // The list read again from the library.
    void reload();

signals:
    void arrivalsChanged();
    // A file changed after it was read, so it was not moved: it should be read again first.
    void rereadNeeded(const QString& path);

private:
    struct AutoBatch {
        qx::Uuid id = qx::Uuid::random();
        int count = 0;
        std::shared_ptr<ScheduledWork> toastWait;
    };

    void setArrivals(std::vector<qx::FileRecord> arrivals);
    // The list with `record` in its place (or out of it); false when that cannot be told
    // without reading the library (a full list that loses a row).
    bool follow(const qx::FileRecord& record);
    void autoApply(const qx::FileRecord& record);
    void fail(const QString& text);
    void changed();

    Services services_;
    Reactions reactions_;
    std::vector<qx::FileRecord> arrivals_;
    std::optional<AutoBatch> autoBatch_;
    bool batching_ = false;  // acceptAllSafe: one report of the changes at its end
};

}  // namespace qxapp
