// Lists what the search folders hold that is worth reading for search: documents and images,
// newest first. Walks depth first without following symbolic links and leaves out hidden
// items, packages, software projects with their build and cache folders, protected places,
// partial downloads, empty files and files over 200,000,000 bytes. Stateless; thread-safe.
//
//   auto found = qx::ScopeScanner::candidates({"/home/u/Documenti"});
//   for (const auto& c : found) index(c.path, c.kind, c.modified);
#pragma once

#include "QXCore/Text.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace qx {

struct ScopeScanner {
    enum class Kind { document, image };

    struct Candidate {
        std::string path;  // the folder's path plus the entry's name, as listed
        Kind kind = Kind::document;
        Instant modified{};  // distantPast() when it cannot be read
        bool operator==(const Candidate&) const = default;
    };

    static constexpr long long maxFileBytes = 200'000'000;

    // Candidates of all roots in one list, newest first (stable: equal dates keep walk order).
    // Folders that could not be listed (missing, no permission) are added to `unreadable`
    // when given, so callers can tell "empty" from "could not look".
    static std::vector<Candidate> candidates(const std::vector<std::string>& roots,
                                             std::vector<std::string>* unreadable = nullptr);
    // Appends the candidates of one folder and of the sub-folders it enters.
    static void scan(const std::string& folder, std::vector<Candidate>& into,
                     std::vector<std::string>* unreadable = nullptr);

    static const std::unordered_set<std::string>& documentExtensions();
    static const std::unordered_set<std::string>& imageExtensions();
    static const std::unordered_set<std::string>& projectMarkers();
    static const std::unordered_set<std::string>& sourceExtensions();
    static const std::unordered_set<std::string>& excludedFolderNames();
    static const std::unordered_set<std::string>& packageExtensions();
};

}  // namespace qx
