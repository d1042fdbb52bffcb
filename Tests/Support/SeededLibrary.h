// A small library of real files under the test home, stored the way the indexer stores them,
// for the views that search, list and show files: two Google invoices, two photos of Siena, a
// screenshot, a contract, a technical notes file and a folder.
//
//   auto seeded = qxtest::seedLibrary(model, home());   // files written, engine reloaded
//   seeded.invoice.id;                                          // the stored records
#pragma once

#include "Support/AppModelTestSupport.h"

#include "QXCore/FilePath.h"

namespace qxtest {

using namespace qxapp;  // the app model's names, as in the code under test

struct SeededLibrary {
    qx::FileRecord invoice;       // Documenti/Fatture/fattura-google-aprile-2023.pdf
    qx::FileRecord olderInvoice;  // Documenti/Fatture/fattura-google-marzo-2023.pdf
    qx::FileRecord duomo;         // Immagini/Siena/duomo-di-siena.jpg
    qx::FileRecord campo;         // Immagini/Siena/piazza-del-campo-siena.jpg
    qx::FileRecord screenshot;    // Scrivania/screenshot-errore-meta.png
    qx::FileRecord contract;      // Documenti/contratto-affitto-milano.pdf
    qx::FileRecord notes;         // Documenti/appunti-fattura-google.md (technical)
    std::string sienaFolder;      // Immagini/Siena, a folder the library does not hold
};

inline qx::FileRecord storeSeed(AppModel& model, const std::string& path, qx::FileKind kind, qx::FileCategory category,
                                const std::string& text, std::optional<std::string> source = std::nullopt,
                                std::optional<std::string> docDate = std::nullopt,
                                std::optional<std::string> place = std::nullopt) {
    writeOldFile(path, text.empty() ? std::string("x") : text);
    auto record =
        qx::FileRecord::make(path, qx::filepath::lastComponent(path), qx::FileRecord::Status::indexed, kind, category);
    record.text = text;
    record.source = std::move(source);
    record.docDate = std::move(docDate);
    record.place = std::move(place);
    if (record.place) record.countryCode = "IT";
    record.fileDate = modified(path);
    record.addedDate = record.fileDate;
    record.byteSize = int64_t(fs::file_size(path));
    auto stored = model.library().upsert(record);
    EXPECT_TRUE(stored) << (stored ? "" : stored.error().message);
    return stored ? *stored : record;
}

inline SeededLibrary seedLibrary(AppModel& model, const std::string& home) {
    using K = qx::FileKind;
    using C = qx::FileCategory;
    SeededLibrary s;
    s.invoice = storeSeed(model, home + "/Documenti/Fatture/fattura-google-aprile-2023.pdf", K::document, C::invoices,
                          "Fattura Google Cloud Italy, aprile 2023. Totale da pagare 12,20 EUR.", "Google", "2023-04");
    s.olderInvoice = storeSeed(model, home + "/Documenti/Fatture/fattura-google-marzo-2023.pdf", K::document,
                               C::invoices, "Fattura Google Cloud Italy, marzo 2023.", "Google", "2023-03");
    s.duomo = storeSeed(model, home + "/Immagini/Siena/duomo-di-siena.jpg", K::photo, C::photos, "", std::nullopt,
                        std::nullopt, "Siena");
    s.campo = storeSeed(model, home + "/Immagini/Siena/piazza-del-campo-siena.jpg", K::photo, C::photos, "",
                        std::nullopt, std::nullopt, "Siena");
    s.screenshot = storeSeed(model, home + "/Scrivania/screenshot-errore-meta.png", K::screenshot, C::screenshots,
                             "Errore: Meta Business Suite non risponde.");
    s.contract = storeSeed(model, home + "/Documenti/contratto-affitto-milano.pdf", K::document, C::documents,
                           "Contratto di affitto per l'appartamento di Milano.");
    s.notes = storeSeed(model, home + "/Documenti/appunti-fattura-google.md", K::document, C::documents,
                        "Appunti: fattura Google da pagare.");
    s.sienaFolder = home + "/Immagini/Siena";
    model.refresh();
    return s;
}

}  // namespace qxtest
