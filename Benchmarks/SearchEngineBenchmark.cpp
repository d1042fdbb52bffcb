// Search over synthetic libraries of 100,000 and 1,000,000 files with 256-dimension vectors and
// Italian texts: end-to-end search latency for a mix of queries (p50/p95 reported as counters),
// the similarity scan against the machine's memory bandwidth, and bulk storing.
//
// The large libraries take minutes to build; they are kept in $TMPDIR as
// qxindex-bench-<count>.sqlite and reused by later runs (delete them to rebuild).
#include "QXCore/DotProduct.h"
#include "QXIndex/SearchEngine.h"

#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
// Stored vectors, query vectors and the scan matrix all take their length from here. Libraries
// kept from earlier runs still hold vectors of the old length, so a change here also needs them
// rebuilt.
constexpr size_t dimensions = 256;

// Position is meaning here: lexicon() copies this list first and Words gives earlier entries a
// higher chance, so moving a word changes how often it occurs. A few words appear twice, such as
// "verbale" and "cliente", and each copy keeps its own share of the draws. The list must also stay
// above queryMix, whose initialiser reads it through lexicon() while the program is starting.
const std::vector<std::string> vocabulary{"contratto",
                                          "pagamento",
                                          "importo",
                                          "scadenza",
                                          "cliente",
                                          "fornitore",
                                          "servizio",
                                          "periodo",
                                          "consumo",
                                          "energia",
                                          "elettrica",
                                          "gas",
                                          "acqua",
                                          "telefono",
                                          "internet",
                                          "abbonamento",
                                          "canone",
                                          "rata",
                                          "mutuo",
                                          "banca",
                                          "conto",
                                          "corrente",
                                          "bonifico",
                                          "estratto",
                                          "saldo",
                                          "interessi",
                                          "spese",
                                          "commissioni",
                                          "tasse",
                                          "imposta",
                                          "dichiarazione",
                                          "redditi",
                                          "modello",
                                          "codice",
                                          "fiscale",
                                          "partita",
                                          "iva",
                                          "numero",
                                          "data",
                                          "emissione",
                                          "totale",
                                          "euro",
                                          "sconto",
                                          "offerta",
                                          "preventivo",
                                          "lavori",
                                          "ristrutturazione",
                                          "cucina",
                                          "bagno",
                                          "condominio",
                                          "assemblea",
                                          "verbale",
                                          "amministratore",
                                          "riscaldamento",
                                          "manutenzione",
                                          "caldaia",
                                          "assicurazione",
                                          "polizza",
                                          "auto",
                                          "sinistro",
                                          "denuncia",
                                          "targa",
                                          "bollo",
                                          "revisione",
                                          "multa",
                                          "verbale",
                                          "medico",
                                          "visita",
                                          "analisi",
                                          "sangue",
                                          "referto",
                                          "ricetta",
                                          "farmacia",
                                          "ospedale",
                                          "prenotazione",
                                          "esame",
                                          "scuola",
                                          "iscrizione",
                                          "università",
                                          "tesi",
                                          "corso",
                                          "lezione",
                                          "esercizi",
                                          "appunti",
                                          "relazione",
                                          "progetto",
                                          "riunione",
                                          "presentazione",
                                          "budget",
                                          "vendite",
                                          "marketing",
                                          "cliente",
                                          "ordine",
                                          "consegna",
                                          "spedizione",
                                          "pacco",
                                          "corriere",
                                          "reso",
                                          "garanzia",
                                          "manuale",
                                          "istruzioni",
                                          "prodotto",
                                          "modello",
                                          "viaggio",
                                          "volo",
                                          "biglietto",
                                          "treno",
                                          "albergo",
                                          "camera",
                                          "notti",
                                          "colazione",
                                          "vacanza",
                                          "mare",
                                          "montagna",
                                          "lago",
                                          "spiaggia",
                                          "museo",
                                          "mostra",
                                          "concerto",
                                          "teatro",
                                          "cena",
                                          "ristorante",
                                          "pranzo",
                                          "famiglia",
                                          "bambini",
                                          "compleanno",
                                          "matrimonio",
                                          "festa",
                                          "regalo",
                                          "amici",
                                          "cane",
                                          "gatto",
                                          "giardino",
                                          "casa",
                                          "affitto",
                                          "locazione",
                                          "proprietario",
                                          "inquilino",
                                          "deposito",
                                          "cauzione",
                                          "chiavi",
                                          "trasloco",
                                          "lavoro",
                                          "stipendio",
                                          "busta",
                                          "paga",
                                          "contributi",
                                          "ferie",
                                          "permessi",
                                          "straordinari",
                                          "azienda",
                                          "dipendente",
                                          "colloquio",
                                          "curriculum",
                                          "lettera",
                                          "presentazione",
                                          "certificato",
                                          "attestato",
                                          "diploma",
                                          "comune",
                                          "anagrafe",
                                          "residenza",
                                          "carta",
                                          "identità",
                                          "passaporto",
                                          "patente",
                                          "rinnovo",
                                          "scadenza",
                                          "quietanza",
                                          "ricevuta",
                                          "scontrino",
                                          "fattura",
                                          "bolletta",
                                          "nota",
                                          "credito",
                                          "rimborso",
                                          "acconto",
                                          "città",
                                          "perché",
                                          "così",
                                          "più",
                                          "già",
                                          "però",
                                          "caffè",
                                          "attività",
                                          "qualità",
                                          "società",
                                          "novità"};

// About two records in three take their source from this list. Some benchmark queries name one of
// these senders, so those entries must stay for the queries to have something to match.
const std::vector<std::string> senders{"Enel Energia",
                                       "A2A",
                                       "Hera",
                                       "Iren",
                                       "Acea",
                                       "TIM",
                                       "Vodafone",
                                       "WindTre",
                                       "Fastweb",
                                       "Iliad",
                                       "Intesa Sanpaolo",
                                       "UniCredit",
                                       "Poste Italiane",
                                       "BPER",
                                       "Fineco",
                                       "Agenzia delle Entrate",
                                       "INPS",
                                       "Comune di Milano",
                                       "Trenitalia",
                                       "Italo",
                                       "Ryanair",
                                       "ITA Airways",
                                       "Booking",
                                       "Airbnb",
                                       "Amazon",
                                       "Zalando",
                                       "IKEA",
                                       "Esselunga",
                                       "Coop",
                                       "Conad",
                                       "Generali",
                                       "UnipolSai",
                                       "Allianz",
                                       "Telepass",
                                       "Autostrade",
                                       "Studio Verde",
                                       "Studio Rossi",
                                       "Farmacia Centrale",
                                       "ASL",
                                       "Ospedale San Raffaele",
                                       "Google",
                                       "Apple",
                                       "Microsoft",
                                       "Netflix",
                                       "Spotify"};

// Each photo and screenshot, and about one document in four, gets a place from here. The query mix
// asks for Siena and Bari, so both need to remain.
const std::vector<std::string> places{
    "Milano",        "Roma",   "Napoli",  "Torino",  "Bologna",  "Firenze", "Genova", "Venezia", "Verona",  "Padova",
    "Trieste",       "Bari",   "Palermo", "Catania", "Cagliari", "Siena",   "Pisa",   "Lucca",   "Perugia", "Ancona",
    "Reggio Emilia", "Modena", "Parma",   "Bergamo", "Brescia",  "Como",    "Trento", "Bolzano", "Lecce",   "Matera"};

// The real words above head a long tail of Italian-sounding made-up words, as a real library
// holds thousands of names, places and terms that each occur in few files.
const std::vector<std::string>& lexicon() {
    // Built once, on first use, and then shared by each Words object. Callers may keep references
    // to its strings, since the vector is not changed afterwards.
    static const std::vector<std::string> words = [] {
        std::vector<std::string> out = vocabulary;
        const char* syllables[] = {"ca", "to", "ri",  "ne",  "la", "mo", "ver", "sta", "pro", "gno", "bi", "dal",
                                   "fe", "lu", "sco", "tri", "zo", "pe", "men", "gia", "so",  "ra",  "vi", "cor"};
        // The fixed seed gives the same made-up words on each run. Libraries kept on disk contain
        // these words and the queries pick some by index, so another seed, or other syllables,
        // would make a reused library and its queries disagree.
        std::mt19937 random(11);
        // Starting from the real words keeps a made-up word from repeating one of them.
        std::set<std::string> seen(out.begin(), out.end());
        while (out.size() < 30000) {
            std::string w;
            // Two to four syllables plus a final vowel. Two syllables alone give at most 24 × 24 ×
            // 4 = 2,304 words, so the longer forms are needed for the loop to reach 30,000.
            const size_t parts = 2 + random() % 3;
            for (size_t i = 0; i < parts; ++i) w += syllables[random() % std::size(syllables)];
            w += "aeio"[random() % 4];
            // A word already seen is dropped and the loop tries again, which is why the loop
            // counts the words kept and not the attempts.
            if (seen.insert(w).second) out.push_back(w);
        }
        return out;
    }();
    return words;
}

// Zipf-like word choice (exponent 1): a few words are everywhere, most are rare.
class Words {
public:
    // Turns the weights 1, 1/2, 1/3 and so on into a running sum that ends near 1, one entry per
    // word of the lexicon. Over 30,000 words the weights add up to about 10.9, so the first word
    // gets about 9% of the draws and the third, "importo", about 3%.
    explicit Words(uint32_t seed) : random_(seed) {
        const auto& words = lexicon();
        double total = 0;
        for (size_t i = 0; i < words.size(); ++i) total += 1.0 / static_cast<double>(i + 1);
        double running = 0;
        for (size_t i = 0; i < words.size(); ++i) {
            running += 1.0 / static_cast<double>(i + 1) / total;
            cumulative_.push_back(running);
        }
    }
    // Draws a number from 0 up to 1 and takes the first word whose running sum reaches it. With
    // sums starting near 0.092 and 0.138, a draw of 0.05 gives word 0 and a draw of 0.10 gives
    // word 1. The binary search matters because a million files need well over a hundred million
    // words.
    const std::string& word() {
        const auto& words = lexicon();
        const double u = uniform_(random_);
        const size_t i =
            static_cast<size_t>(std::lower_bound(cumulative_.begin(), cumulative_.end(), u) - cumulative_.begin());
        // Rounding can leave the last running sum slightly below 1, and a draw above it would make
        // the search return the end position. The clamp turns that case into the last word.
        return words[std::min(i, words.size() - 1)];
    }
    std::string sentence(size_t count) {
        std::string out;
        for (size_t i = 0; i < count; ++i) {
            if (i) out += ' ';
            out += word();
        }
        return out;
    }
    // Hands out the generator that word() uses, not a copy. Draws made by a caller advance the
    // same sequence, so one extra draw in syntheticFile() changes the records that follow it.
    std::mt19937& random() { return random_; }

private:
    std::mt19937 random_;
    std::uniform_real_distribution<double> uniform_{0, 1};
    std::vector<double> cumulative_;
};

// Normally distributed components favour no direction, so after scaling the vectors are spread
// evenly over the unit sphere. At length 1 a dot product is the cosine of the angle, and for two
// random vectors of 256 components it is typically around 1/16 from zero.
std::vector<float> unitVector(std::mt19937& random) {
    std::normal_distribution<float> normal;
    std::vector<float> v(dimensions);
    // Holds the sum of the squares; the square root is taken where the components are divided.
    float norm = 0;
    for (float& f : v) {
        f = normal(random);
        norm += f * f;
    }
    for (float& f : v) f /= std::sqrt(norm);
    return v;
}

// Makes record number i from the shared random sequence. The content depends on the draws made
// before it as well as on i, so the same i gives a different record under another seed or starting
// point.
qx::FileRecord syntheticFile(size_t i, Words& words) {
    auto& random = words.random();
    // Document is listed twice so that half of the files are documents, with a quarter each for
    // photos and screenshots.
    const qx::FileKind kinds[] = {qx::FileKind::document, qx::FileKind::document, qx::FileKind::photo,
                                  qx::FileKind::screenshot};
    const qx::FileKind kind = kinds[random() % 4];
    std::optional<qx::DocumentType> type;
    // The index runs from 0 to 27, so the enumeration needs at least 28 cases. Photos and
    // screenshots keep an empty type, which is also what categoryOf() receives for them.
    if (kind == qx::FileKind::document) type = qx::allCases<qx::DocumentType>()[random() % 28];
    // Ending the name with i keeps paths distinct even when the words repeat, as in
    // "gas-conto-7.pdf". Two records with one path could otherwise be stored as one, and the
    // library would end up with fewer files than asked for.
    const std::string name = words.word() + "-" + words.word() + "-" + std::to_string(i) +
                             (kind == qx::FileKind::document ? ".pdf" : ".jpg");
    qx::FileRecord r = qx::FileRecord::make("/home/utente/Documenti/" + words.word() + "/" + name, name,
                                            qx::FileRecord::Status::indexed, kind, qx::categoryOf(kind, type));
    r.docType = type;
    if (random() % 3) r.source = senders[random() % senders.size()];
    if (kind != qx::FileKind::document || random() % 4 == 0) {
        r.place = places[random() % places.size()];
        r.countryCode = "IT";
    }
    const int year = 2015 + static_cast<int>(random() % 11);
    const int month = 1 + static_cast<int>(random() % 12);
    // Exactly large enough: "2023-03" is seven characters and the terminating zero is the eighth.
    char month_text[8];
    std::snprintf(month_text, sizeof month_text, "%04d-%02d", year, month);
    // About half of the documents get a month of their own. It is drawn apart from the file date
    // below, so the two usually differ.
    if (kind == qx::FileKind::document && random() % 2) r.docDate = month_text;
    // The offset covers 340,000,000 seconds, a little under eleven years from the base, so date
    // filters select a slice of the library and not all of it.
    r.fileDate = qx::Instant(std::chrono::seconds(1420070400 + static_cast<int64_t>(random() % 340000000)));
    if (kind == qx::FileKind::photo) r.captureDate = r.fileDate;
    r.addedDate = r.fileDate;
    // Details take 8 to 15 words, the summary 20 to 34 and the text 90 to 169. These lengths
    // decide how many files a word of a given rank reaches, and so how much work a keyword query
    // has.
    r.details = words.sentence(8 + random() % 8);
    r.summary = words.sentence(20 + random() % 15);
    // The very common word: in six texts out of ten.
    r.text = (random() % 10 < 6 ? "importo " : "") + words.sentence(90 + random() % 80);
    r.embedding = qx::FileRecord::encode(unitVector(random));
    r.byteSize = static_cast<int64_t>(random() % 5000000);
    if (kind == qx::FileKind::photo) r.embeddingKind = "image";
    return r;
}

// An unset and an empty TMPDIR both fall back to /tmp, so 100,000 files without it give
// /tmp/qxindex-bench-v2-100000.sqlite. openLibrary() judges a kept library by its record count
// alone, so a change to the generated records needs a new tag in this name or old content will be
// reused.
std::string cachePath(size_t count) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/qxindex-bench-v2-" + std::to_string(count) + ".sqlite";
}

// Opens the kept library and adds only the records still missing. A build that stopped midway
// therefore carries on from what was stored instead of starting again.
std::shared_ptr<qx::Library> openLibrary(size_t count) {
    const std::string path = cachePath(count);
    auto library = qx::Library::open(path);
    if (!library) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), library.error().message.c_str());
        std::abort();
    }
    // The count also serves as the index of the next file to make, which works because indices are
    // handed out from 0 without gaps.
    const int64_t have = *(*library)->countWithStatus(std::nullopt);
    if (have >= static_cast<int64_t>(count)) return *library;
    std::fprintf(stderr, "building %zu synthetic files in %s (kept for later runs)...\n", count, path.c_str());
    // Seeding from the count keeps a resumed build from replaying the words of the first records:
    // an empty library uses seed 1, one holding 20,000 uses 20,001. A resumed library thus differs
    // in content from one built in a single go.
    Words words(static_cast<uint32_t>(have + 1));
    std::vector<qx::FileRecord> batch;
    for (size_t i = static_cast<size_t>(have); i < count; ++i) {
        batch.push_back(syntheticFile(i, words));
        // Full batches of 10,000 bound the records held in memory, and the second condition stores
        // the last, possibly shorter batch. Building 100,000 files from nothing takes ten stores.
        if (batch.size() == 10000 || i + 1 == count) {
            if (!(*library)->upsertAll(batch)) std::abort();
            batch.clear();
        }
    }
    return *library;
}

// The engine is declared last so that it is destroyed first, while the library is still held here.
struct Loaded {
    std::shared_ptr<qx::Library> library;
    std::unique_ptr<qx::SearchEngine> engine;
};

// Returns the engine for one library size, loading it on the first request. Asking for another
// size destroys the engine held so far, so a reference from an earlier call must not be used after
// that. Going back and forth between sizes pays for a full reload each time.
Loaded& loaded(size_t count) {
    static std::map<size_t, Loaded> libraries;
    auto& slot = libraries[count];
    if (!slot.engine) {
        // This also destroys the entry that slot refers to, so slot is dead from here on. The code
        // below looks the entry up again and returns that one.
        libraries.clear();  // one large library in memory at a time
        auto& fresh = libraries[count];
        fresh.library = openLibrary(count);
        fresh.engine = std::make_unique<qx::SearchEngine>(fresh.library, qx::Calendar::withTimeZone("Europe/Rome"));
        const auto start = Clock::now();
        // The reload happens before any timed loop and its duration is printed to stderr, so it
        // does not count in the search figures.
        if (!fresh.engine->reload()) std::abort();
        std::fprintf(stderr, "reload of %zu files: %.1f s\n", count,
                     std::chrono::duration<double>(Clock::now() - start).count());
        return fresh;
    }
    return slot;
}

// The flag decides only whether a random unit vector goes along with the text. With false the
// search gets no vector at all.
struct Query {
    std::string text;
    bool embedded;  // the app embeds the sentence when free words remain
};

// The position of a query is its identity: BM_SearchOne selects by index, and dumpRanking() writes
// the index and seeds the vector from it. Inserting in the middle shifts the later ones and spoils
// comparison with earlier results, and a new query at the end needs its own argument lines in
// BM_SearchOne.
const std::vector<Query> queryMix{
    {"foto di Siena", false},                       // filters only
    {"screenshot dell'anno scorso", false},         // filters only
    {"documenti marzo 2023", false},                // filters only
    {"zanzariera", true},                           // a word no file holds
    {lexicon()[20000], true},                       // a rare word: a few hundred files in a million
    {"importo", true},                              // a word in most files
    {"la fattura Enel di aprile 2024 luce", true},  // a sentence with filters and free words
    {"foto al mare a Bari nel 2019 con la famiglia", true},
};

// With QX_RANKING_DUMP set, the ranked hits of every query of the mix (a fixed vector each) are
// written there once per library, to compare the ranking of two builds.
void dumpRanking(size_t count, const Loaded& l) {
    const char* path = std::getenv("QX_RANKING_DUMP");
    if (!path || !*path) return;
    // The variable holds a prefix, not a whole file name: /tmp/a with 100,000 files writes
    // /tmp/a-100000.tsv.
    std::ofstream out(std::string(path) + "-" + std::to_string(count) + ".tsv");
    // A fixed present keeps relative phrases such as "dell'anno scorso" pointing at the same dates
    // whenever the benchmark runs.
    const qx::Instant now = qx::Instant(std::chrono::seconds(1747300000));
    for (size_t i = 0; i < queryMix.size(); ++i) {
        // A seed per query makes each vector independent of the others, so changing whether one
        // query is embedded leaves the rankings of the rest comparable.
        std::mt19937 random(static_cast<uint32_t>(1000 + i));
        std::optional<std::vector<float>> vector;
        if (queryMix[i].embedded) vector = unitVector(random);
        auto found = l.engine->search(l.engine->parse(queryMix[i].text, now), vector, {}, 30);
        if (!found) continue;
        size_t rank = 0;
        // The columns are query index, rank from 0, file id and score. A query that failed has no
        // rows, as does one without hits.
        for (const auto& hit : *found) out << i << '\t' << rank++ << '\t' << hit.id() << '\t' << hit.score << '\n';
    }
}

// Times parsing plus searching for one query, or for the whole mix in turn when queryIndex is
// negative. Each call is timed by hand because the percentiles need the single durations, which
// the benchmark library does not give.
void searchMix(benchmark::State& state, size_t count, int queryIndex) {
    Loaded& l = loaded(count);
    // The benchmark body runs once per argument set, many times for one library size. The set
    // remembers which sizes were already written out.
    static std::set<size_t> dumped;
    if (dumped.insert(count).second) dumpRanking(count, l);
    // The same seed on each call gives the same series of query vectors, so two runs compare like
    // with like.
    std::mt19937 random(42);
    const qx::Instant now = qx::Instant(std::chrono::seconds(1747300000));
    std::vector<double> millis;
    size_t hits = 0;
    size_t i = 0;
    for (auto _ : state) {
        const Query& q = queryIndex < 0 ? queryMix[i++ % queryMix.size()] : queryMix[static_cast<size_t>(queryIndex)];
        std::optional<std::vector<float>> vector;
        if (q.embedded) vector = unitVector(random);
        // The clock starts after the random vector is made, so the counters leave that cost out.
        // The time the benchmark library reports for an iteration includes it.
        const auto start = Clock::now();
        const auto parsed = l.engine->parse(q.text, now);
        auto found = l.engine->search(parsed, vector, {}, 30);
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!found)
            state.SkipWithError(found.error().message.c_str());
        else
            hits += found->size();
    }
    std::sort(millis.begin(), millis.end());
    if (!millis.empty()) {
        state.counters["p50_ms"] = millis[millis.size() / 2];
        // With 160 sorted durations the median is entry 80 and the 95th percentile entry 152. With
        // the 20 iterations of BM_SearchOne the index is 19, the last entry, so there p95_ms
        // equals max_ms.
        state.counters["p95_ms"] = millis[std::min(millis.size() - 1, millis.size() * 95 / 100)];
        state.counters["max_ms"] = millis.back();
    }
    // Averaged over the iterations, giving hits per search. A figure that moves between builds
    // shows that the results changed and not only their speed.
    state.counters["hits"] = benchmark::Counter(static_cast<double>(hits), benchmark::Counter::kAvgIterations);
}

void BM_SearchMix(benchmark::State& state) {
    searchMix(state, static_cast<size_t>(state.range(0)), -1);
}
// The 160 iterations are 20 rounds of the eight queries, so each query weighs the same in the
// percentiles.
BENCHMARK(BM_SearchMix)->Arg(100000)->Arg(1000000)->Iterations(160)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keyword queries on a home folder of 2,000 files whose texts are as long as the reader keeps
// (4,000 to 6,000 characters, accented): what each keystroke of a typed word costs.
void BM_KeywordQueriesSmallLibrary(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    auto library = *qx::Library::inMemory();
    Words words(99);
    std::vector<qx::FileRecord> batch;
    for (size_t i = 0; i < count; ++i) {
        // The extra text is added 20 random words at a time until it reaches 4000 + i % 2000
        // bytes, so file 0 ends at 4,000 or slightly more and file 1999 at 5,999 or more. Accented
        // letters take two bytes in UTF-8, so the character count is a little lower.
        qx::FileRecord r = syntheticFile(i, words);
        while (r.text.size() < 4000 + i % 2000) r.text += " perché città " + words.sentence(20);
        batch.push_back(std::move(r));
    }
    if (!library->upsertAll(batch)) std::abort();
    qx::SearchEngine engine(library, qx::Calendar::withTimeZone("Europe/Rome"));
    if (!engine.reload()) std::abort();
    // Covers a very common word, a prefix of it as seen halfway through typing, a real word, a
    // made-up one, a sender and a pair of words. Index 30 lies among the real words, while 200 is
    // past their end.
    const std::vector<std::string> typed{"importo", "imp", lexicon()[30], lexicon()[200], "iliad", "fattura luce"};
    const qx::Instant now = qx::Instant(std::chrono::seconds(1747300000));
    std::vector<double> millis;
    size_t i = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        // No vector is passed, so the words and filters of the query are what is measured. The 300
        // iterations give each of the six queries 50 turns.
        auto found = engine.search(engine.parse(typed[i++ % typed.size()], now), std::nullopt, {}, 40);
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!found) state.SkipWithError(found.error().message.c_str());
    }
    std::sort(millis.begin(), millis.end());
    state.counters["p50_ms"] = millis[millis.size() / 2];
    state.counters["p95_ms"] = millis[std::min(millis.size() - 1, millis.size() * 95 / 100)];
}
BENCHMARK(BM_KeywordQueriesSmallLibrary)->Arg(2000)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// The second argument is the index into queryMix, and the label prints its text so that a row can
// be read without looking the number up.
void BM_SearchOne(benchmark::State& state) {
    searchMix(state, static_cast<size_t>(state.range(0)), static_cast<int>(state.range(1)));
    state.SetLabel(queryMix[static_cast<size_t>(state.range(1))].text);
}
// Grouped by library size, so each large library is loaded once.
BENCHMARK(BM_SearchOne)
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Args({100000, 2})
    ->Args({100000, 3})
    ->Args({100000, 4})
    ->Args({100000, 5})
    ->Args({100000, 6})
    ->Args({100000, 7})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Args({1000000, 2})
    ->Args({1000000, 3})
    ->Args({1000000, 4})
    ->Args({1000000, 5})
    ->Args({1000000, 6})
    ->Args({1000000, 7})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The attribute enables AVX2 for this one function whatever the flags of the rest of the file, so
// the processor must support it. Four separate sums let the additions overlap instead of each
// waiting for the one before, which leaves memory and not arithmetic as the limit.
__attribute__((target("avx2"))) float sumRange(const float* data, size_t first, size_t last) {
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
    size_t i = first;
    // Each step reads 32 floats, or 128 bytes. The scan matrix has 256,000,000 floats, and with
    // one or eight threads each share is a multiple of 32, so the loop covers all of it.
    for (; i + 32 <= last; i += 32) {
        a0 = _mm256_add_ps(a0, _mm256_loadu_ps(data + i));
        a1 = _mm256_add_ps(a1, _mm256_loadu_ps(data + i + 8));
        a2 = _mm256_add_ps(a2, _mm256_loadu_ps(data + i + 16));
        a3 = _mm256_add_ps(a3, _mm256_loadu_ps(data + i + 24));
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)));
    // The result is not a total. It exists so that the caller has a value depending on the loads.
    return lanes[0] + lanes[7];
}

// Bytes read per second by a plain streaming loop: the bound any scan of the vectors meets.
double readBandwidth(const float* data, size_t count, size_t threads) {
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    std::vector<float> sums(threads);
    for (size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const size_t first = count / threads * t;
            // The last thread also takes what the division leaves over: 10 items over 3 threads
            // become 0 to 3, 3 to 6 and 6 to 10.
            const size_t last = t + 1 == threads ? count : count / threads * (t + 1);
            // Each thread writes only its own element, so no lock is needed, and the sums are read
            // after the joins.
            sums[t] = sumRange(data, first, last);
        });
    }
    for (auto& w : workers) w.join();
    benchmark::DoNotOptimize(sums.data());
    // The time includes starting and joining the threads. BM_SimilarityScan counts the same
    // overhead, which keeps the two figures comparable.
    return static_cast<double>(count * sizeof(float)) / std::chrono::duration<double>(Clock::now() - start).count();
}

// One pass of 256-float dot products over a million packed vectors, the engine's kernel.
void BM_SimilarityScan(benchmark::State& state) {
    const size_t rows = static_cast<size_t>(state.range(0));
    const size_t threads = static_cast<size_t>(state.range(1));
    // A million rows of 256 floats take 1.024 GB, far more than processor caches hold, so the scan
    // has to stream from memory.
    std::vector<float> matrix(rows * dimensions);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-1, 1);
    // The rows are not scaled to length 1, because the cost of a dot product does not depend on
    // the values.
    for (float& f : matrix) f = value(random);
    const std::vector<float> query = unitVector(random);
    std::vector<float> out(rows);
    double bandwidth = 0;
    // The best of three passes, with the same data and thread count as the scan, is the bound. The
    // scan also reports its best pass, so a disturbance from other programs weighs little on
    // either side.
    for (int i = 0; i < 3; ++i) bandwidth = std::max(bandwidth, readBandwidth(matrix.data(), matrix.size(), threads));
    double best = 1e9;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::vector<std::thread> workers;
        for (size_t t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                const size_t first = rows / threads * t;
                const size_t last = t + 1 == threads ? rows : rows / threads * (t + 1);
                // Each thread gets its own rows and its own stretch of the output, and shares only
                // the query, which nobody writes.
                qx::simd::dotRows(matrix.data() + first * dimensions, last - first, dimensions, query.data(),
                                  out.data() + first);
            });
        }
        for (auto& w : workers) w.join();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        benchmark::DoNotOptimize(out.data());
    }
    const double bytes = static_cast<double>(matrix.size() * sizeof(float));
    state.counters["scan_ms"] = best * 1000;
    state.counters["bound_ms"] = bytes / bandwidth * 1000;
    state.counters["scan_GBps"] = bytes / best / 1e9;
    state.counters["memory_GBps"] = bandwidth / 1e9;
    // Tells how many times longer the scan takes than reading the same bytes. At 20 GB/s the bound
    // for 1.024 GB is 51.2 ms, so a best scan of 64 ms gives 1.25 and a scan_GBps of 16. Values
    // near 1 mean that faster arithmetic would gain almost nothing.
    state.counters["ratio_to_bound"] = (bytes / bandwidth) > 0 ? best / (bytes / bandwidth) : 0;
    // The label names the kernel in use, without which figures from different processors are hard
    // to compare.
    state.SetLabel(std::string(qx::simd::kernelName()));
}
BENCHMARK(BM_SimilarityScan)
    ->Args({1000000, 1})
    ->Args({1000000, 8})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Storing new records with vectors, in batches as an indexer would, into a fresh file library.
void BM_BulkStore(benchmark::State& state) {
    const size_t batchSize = static_cast<size_t>(state.range(0));
    const std::string path = cachePath(0) + ".bulk";
    // The database and its two SQLite side files go together. A log left by an interrupted run
    // does not belong to the new database and must not be found next to it.
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    auto library = qx::Library::open(path);
    if (!library) std::abort();
    Words words(9);
    // Counts on across iterations, so each round stores new paths. Starting again from 0 could
    // turn inserts into updates, which is a different cost.
    size_t next = 0;
    size_t stored = 0;
    for (auto _ : state) {
        // Making 5,000 records is kept out of the timing, so the rate reflects storing alone.
        state.PauseTiming();
        std::vector<qx::FileRecord> batch;
        for (size_t i = 0; i < 5000; ++i) batch.push_back(syntheticFile(next++, words));
        state.ResumeTiming();
        // Size 1 goes through the single-record call, to show what storing without batches costs.
        // For the same 5,000 records that means 5,000 calls, against ten at size 500 and one at
        // size 5,000.
        if (batchSize == 1) {
            for (const auto& r : batch)
                if (!(*library)->upsert(r)) std::abort();
        } else {
            for (size_t i = 0; i < batch.size(); i += batchSize) {
                // The last slice may be shorter than the batch size; without the minimum, the span
                // would run past the end of the vector.
                const size_t n = std::min(batchSize, batch.size() - i);
                if (!(*library)->upsertAll(std::span<const qx::FileRecord>(batch.data() + i, n))) std::abort();
            }
        }
        stored += batch.size();
    }
    state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(stored), benchmark::Counter::kIsRate);
    // Lets go of the library before its files are deleted, so that it is not still held while they
    // disappear.
    library->reset();
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
}
BENCHMARK(BM_BulkStore)->Arg(1)->Arg(500)->Arg(5000)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
