// The proposal for one described file: a clear file name, the folder it should go to
// (relative to the organised root), the reasons shown to the user and a confidence in 0...1.
// The folder comes from the first of the user's rules that matches, else from a fixed tree
// by kind, document type and year.
//
//   qx::Organizer organizer(qx::NamingLanguage::italian, rules);
//   qx::Proposal p = organizer.propose(card, facts, "pdf", "scan0001.pdf", std::nullopt);
//   // p.relativeFolder == "Documenti/Bollette/2024", p.confidence == 0.9
//
// Plain values; pure and thread-safe.
#pragma once

#include "QXCore/FileCard.h"
#include "QXCore/HiddenFacts.h"
#include "QXCore/NameBuilder.h"
#include "QXCore/Vocabulary.h"

#include <optional>
#include <string>
#include <vector>

namespace qx {

// Files of this category and/or document type go to this folder template, relative to the
// organised root: "/" between folders, placeholders {anno} {year} {mese} {month} {luogo}
// {place} {fonte} {source}.
struct DestinationRule {
    std::optional<FileCategory> category;
    std::optional<DocumentType> docType;
    std::string folderTemplate;

    DestinationRule() = default;
    DestinationRule(std::optional<FileCategory> category, std::optional<DocumentType> docType,
                    std::string folderTemplate)
        : category(category), docType(docType), folderTemplate(std::move(folderTemplate)) {}

    bool matches(FileKind kind, DocumentType type) const;
    bool operator==(const DestinationRule&) const = default;
};

struct Proposal {
    std::string fileName;        // with the lower-cased extension
    std::string relativeFolder;  // "A/B/C": no leading or trailing "/", never "." or ".."
    std::vector<std::string> reasons;
    double confidence = 0;

    bool operator==(const Proposal&) const = default;
};

struct Organizer {
    NameBuilder names;                   // its language is also the language of folder names
    std::vector<DestinationRule> rules;  // in priority order

    Organizer(NamingLanguage language, std::vector<DestinationRule> rules);

    Proposal propose(const FileCard& card, const HiddenFacts& facts, std::string_view originalExtension,
                     const std::optional<std::string>& originalName,
                     const std::optional<std::string>& projectFolder) const;
    // Folder name of the card's document type in the naming language ("Bollette", "Bills").
    std::string typeFolder(const FileCard& card) const;
    // Italian lines, whatever the naming language.
    std::vector<std::string> reasons(const FileCard& card, const HiddenFacts& facts) const;
    double confidence(const FileCard& card, const HiddenFacts& facts) const;

private:
    int yearFor(const FileCard& card, const HiddenFacts& facts) const;
    std::string expand(const std::string& folderTemplate, const FileCard& card, const HiddenFacts& facts,
                       int year) const;
    std::string defaultFolder(const FileCard& card, const HiddenFacts& facts, int year) const;
};

}  // namespace qx
