// A one-line notice on standard error for things passed over (unreadable folders, names that
// are not UTF-8). Thread-safe: each call writes one whole line.
//
//   qx::logNotice("watch", "nome non UTF-8 ignorato in " + folder);
#pragma once

#include <string_view>

namespace qx {

void logNotice(std::string_view category, std::string_view message);

}  // namespace qx
