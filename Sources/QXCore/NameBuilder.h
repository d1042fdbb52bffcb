// Builds clear, predictable file names from what is known about a file:
// «2024-03_enel-energia_bolletta_luce-marzo.pdf», «2024-07-14_siena_tramonto-piazza.jpg».
// Parts are joined by "_", words inside a part by "-", and every word is an ASCII slug word.
//
//   qx::NameBuilder names(qx::NamingLanguage::italian, 40);
//   std::string name = names.fileName(card, facts, "PDF", "scan0001.pdf");
//   std::string free = qx::NameBuilder::uniqueName(name, [&](const std::string& n) { return taken(n); });
//
// A plain value; every function is pure (apart from the caller's isTaken) and thread-safe.
#pragma once

#include "QXCore/FileCard.h"
#include "QXCore/HiddenFacts.h"
#include "QXCore/Vocabulary.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qx {

struct NameBuilder {
    NamingLanguage language = NamingLanguage::italian;
    // The most characters of the description part, "-" separators included.
    int maxDescriptionLength = 40;
    // Zone of the Gregorian calendar that splits dates into year, month and day; empty is
    // the current time zone.
    std::string timeZoneID;

    NameBuilder() = default;
    NameBuilder(NamingLanguage language, int maxDescriptionLength)
        : language(language), maxDescriptionLength(maxDescriptionLength) {}

    // Never empty; "file" when nothing is known.
    std::string baseName(const FileCard& card, const HiddenFacts& facts,
                         const std::optional<std::string>& originalName) const;
    // baseName + "." + the lower-cased extension; no dot when the extension is empty.
    std::string fileName(const FileCard& card, const HiddenFacts& facts, std::string_view originalExtension,
                         const std::optional<std::string>& originalName) const;

    // `name` itself when free, else stem + "-v2", "-v3", ... (+ "." + extension).
    static std::string uniqueName(const std::string& name, const std::function<bool(const std::string&)>& isTaken);
    // The sender part: «Enel Energia S.p.A.» gives «enel-energia»; "" when nothing is left.
    static std::string cleanSource(const std::optional<std::string>& source);
    // At most three version and state markers of a file name («v1-2», «finale», ...).
    static std::vector<std::string> versionMarkers(std::string_view name);

    static const std::unordered_set<std::string>& companySuffixes();
    static const std::unordered_set<std::string>& photoWords();

    // "%04d-%02d-%02d" of the date in this builder's calendar.
    std::string day(Instant date) const;
    // The "YYYY-MM" prefix of a model date when it is a real month (1970...2100), else nothing.
    static std::optional<std::string> validMonth(const std::optional<std::string>& date);
};

}  // namespace qx
