// The pages of the main window; the sidebar's selection holds one. Two sections are equal
// when their kinds are, and for projects when their library ids are too.
//
//   qxapp::Section::project(12) == qxapp::Section{qxapp::Section::Kind::project, 12};   // true
//
// A value type; any thread.
#pragma once

#include <QMetaType>

#include <cstdint>

namespace qxapp {

struct Section {
    enum class Kind { arrivals, search, history, rules, folders, project };

    Kind kind = Kind::search;
    int64_t projectID = 0;  // meaningful for `project` only

    static Section project(int64_t id) { return {Kind::project, id}; }
    bool operator==(const Section& other) const {
        return kind == other.kind && (kind != Kind::project || projectID == other.projectID);
    }
};

}  // namespace qxapp

Q_DECLARE_METATYPE(qxapp::Section)
