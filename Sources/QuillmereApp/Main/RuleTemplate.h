// The check of a destination rule's folder template before it is stored. A template names a
// folder inside the root of the destination folders, so it must not be empty, must not start
// at the file-system root and must not climb out with "..": such a rule would send files
// nowhere or outside the root. Cleanup rules carry no template and are not checked.
//
//   if (auto problem = qxapp::RuleTemplate::problem(rule)) { showMessage(*problem); return; }
//
// Pure; any thread.
#pragma once

#include "QXIndex/FileRecord.h"

#include <QString>

#include <optional>

namespace qxapp {

class RuleTemplate final {
public:
    static std::optional<QString> problem(const QString& folderTemplate);
    static std::optional<QString> problem(const qx::RuleRecord& rule);
};

}  // namespace qxapp
