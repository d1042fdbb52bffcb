// The check of a file name typed in the arrivals queue before it reaches the mover. A name
// that would not stay one name in the destination folder ("a/b"), that names the folder
// itself or its parent ("." and ".."), that holds a NUL, or that is nothing but white space
// is refused with a sentence for the user; the mover is never asked.
//
//   if (auto problem = qxapp::TypedName::problem(text)) { showMessage(*problem); return; }
//
// Pure; any thread.
#pragma once

#include <QString>

#include <optional>

namespace qxapp {

class TypedName final {
public:
    // None when `typed` (already trimmed of spaces and tabs, not empty) can be used.
    static std::optional<QString> problem(const QString& typed);
    // Spaces and tabs cut from both ends; line breaks stay, so they are refused, not hidden.
    static QString trimmed(const QString& typed);
};

}  // namespace qxapp
