// Grammar-constrained decoding over a vocabulary the size of a real byte-level BPE tokenizer.
// The model is replaced by logits recorded (or drawn) in advance, so the figures are the cost
// the grammar adds per token: mask lookup, masked argmax over 150,000 logits, end-of-sequence
// check, automaton step and streaming.
#include "QXAI/Grammar/ConstrainedDecoder.h"
#include "QXCore/FileCard.h"

#include <benchmark/benchmark.h>

#include <random>
#include <set>

namespace {

constexpr size_t vocabularySize = 150000;

std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// Single bytes, then words with and without a leading space, accented and non-Latin letters,
// digits, punctuation and quote runs, JSON fragments, white space and tokens that end inside a
// character, 1-16 bytes each; then special tokens.
qx::TokenVocabulary syntheticVocabulary() {
    std::mt19937 random(42);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    const std::string lower = "abcdefghijklmnopqrstuvwxyz", upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::u32string accented = U"àèéìòùçñäöüßøåæœ";
    const std::string punctuation = "\"',.:;!?(){}[]-_/\\*#@&%+=<>|~`";
    auto word = [&](size_t length) {
        std::string w;
        if (pick(3) == 0) w += upper[pick(26)];
        while (w.size() < length)
            w += pick(8) == 0 ? utf8(accented[pick(accented.size())]) : std::string(1, lower[pick(26)]);
        return w;
    };

    qx::TokenVocabulary vocabulary;
    std::set<std::string> seen;
    for (int b = 0; b < 256; ++b) {
        vocabulary.tokenBytes.emplace_back(1, static_cast<char>(b));
        seen.insert(vocabulary.tokenBytes.back());
    }
    const size_t specials = 24;
    while (vocabulary.tokenBytes.size() < vocabularySize - specials) {
        std::string token;
        switch (pick(20)) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4:
            case 5: token = word(1 + pick(10)); break;
            case 6:
            case 7:
            case 8:
            case 9: token = " " + word(1 + pick(10)); break;
            case 10: {
                std::string s = pick(2) ? " " : "";
                for (size_t i = 0, n = 1 + pick(4); i < n; ++i) s += utf8(0x4E00 + static_cast<char32_t>(pick(20000)));
                token = s;
                break;
            }
            case 11: token = std::to_string(pick(1000)); break;
            case 12:
            case 13:
                for (size_t i = 0, n = 1 + pick(4); i < n; ++i) token += punctuation[pick(punctuation.size())];
                if (pick(3) == 0) token += pick(2) ? " " : "\n";
                break;
            case 14:
            case 15: {
                static const char* fragments[] = {"\":\"",   "\",\"", "\"}",    "{\"",    "\":",  "\",", ",\"",
                                                  "\":null", "null",  "\": \"", "\", \"", "\\\"", "\\n", "\\u00"};
                token = fragments[pick(std::size(fragments))];
                if (pick(2)) token += word(1 + pick(8));
                break;
            }
            case 16: token = std::string(1 + pick(8), pick(3) ? ' ' : '\n'); break;
            case 17: {  // byte-level merges split characters
                std::string c = utf8(accented[pick(accented.size())]);
                token = pick(2) ? word(1 + pick(6)) + c.substr(0, 1) : c.substr(1) + word(1 + pick(6));
                break;
            }
            default: token = " " + word(2 + pick(6)) + punctuation[pick(punctuation.size())]; break;
        }
        if (token.size() > 16) token.resize(16);
        if (seen.insert(token).second) vocabulary.tokenBytes.push_back(token);
    }
    for (size_t i = 0; i < specials; ++i) {
        vocabulary.specialIds.push_back(static_cast<int32_t>(vocabulary.tokenBytes.size()));
        vocabulary.tokenBytes.push_back("<|special_" + std::to_string(i) + "|>");
    }
    vocabulary.endOfSequenceIds = {vocabulary.specialIds[1]};
    return vocabulary;
}

const qx::TokenVocabulary& vocabulary() {
    static const qx::TokenVocabulary v = syntheticVocabulary();
    return v;
}

const qx::ConstrainedDecoder& decoder() {
    static const qx::ConstrainedDecoder d = *qx::ConstrainedDecoder::create(qx::FileCard::jsonSchema(), vocabulary());
    return d;
}

// A replayed model: a few noise arrays the size of the vocabulary (a real runtime hands over
// logits it has just written, so they are in cache) plus, per step, the tokens it favours.
struct Replay {
    std::vector<std::vector<float>> noise;
    std::vector<std::vector<std::pair<int32_t, float>>> favoured;  // per step

    explicit Replay(uint32_t seed) : noise(4, std::vector<float>(vocabularySize)) {
        std::mt19937 random(seed);
        std::normal_distribution<float> draw(0.0f, 2.0f);
        for (auto& logits : noise)
            for (float& v : logits) v = draw(random);
        for (auto& logits : noise)
            for (int32_t id : vocabulary().endOfSequenceIds) logits[id] -= 100.0f;
    }
};

// The model writes a realistic answer: the tokens spelling the rest of it score highest,
// longest first. Recorded once by running the decoder against it.
Replay recordRealisticAnswer() {
    const std::string target =
        "{\"kind\":\"document\",\"source\":\"Enel Energia\",\"type\":\"invoice\",\"date\":\"2024-03\","
        "\"description\":\"bolletta luce marzo\",\"summary\":\"Bolletta Enel Energia della luce per marzo 2024, "
        "importo 84,20 euro, scadenza il 15 aprile, intestata a Mario Rossi in via Roma 12 a Siena.\"}";
    const auto& bytes = vocabulary().tokenBytes;
    Replay replay(7);
    std::string written;
    std::vector<float> logits;
    auto step = [&](std::span<const int32_t> append) -> std::span<const float> {
        for (int32_t id : append) written += bytes[id];
        logits = replay.noise[replay.favoured.size() % replay.noise.size()];
        std::vector<std::pair<int32_t, float>> favoured;
        std::string_view rest = std::string_view(target).substr(std::min(written.size(), target.size()));
        for (size_t id = 0; id < bytes.size(); ++id)
            if (!bytes[id].empty() && rest.substr(0, bytes[id].size()) == bytes[id])
                favoured.emplace_back(static_cast<int32_t>(id), 10.0f + static_cast<float>(bytes[id].size()));
        for (auto [id, value] : favoured) logits[id] = value;
        replay.favoured.push_back(std::move(favoured));
        return logits;
    };
    qx::ConstrainedDecoder::Settings settings;
    settings.maxTokens = 600;
    auto out = decoder().generate(step, settings);
    if (!out || out->text != target) std::abort();
    return replay;
}

void runReplay(benchmark::State& state, Replay& replay, int maxTokens) {
    const qx::ConstrainedDecoder& d = decoder();
    int64_t tokens = 0, steps = 0;
    std::string sink;
    for (auto _ : state) {
        size_t next = 0;
        std::vector<std::pair<int32_t, float>> restore;
        std::vector<float>* previous = nullptr;
        auto step = [&](std::span<const int32_t>) -> std::span<const float> {
            ++steps;
            if (previous)
                for (auto [id, value] : restore) (*previous)[id] = value;
            restore.clear();
            std::vector<float>& logits = replay.noise[next % replay.noise.size()];
            if (!replay.favoured.empty())
                for (auto [id, value] : replay.favoured[next % replay.favoured.size()]) {
                    restore.emplace_back(id, logits[id]);
                    logits[id] = value;
                }
            previous = &logits;
            ++next;
            return logits;
        };
        qx::ConstrainedDecoder::Settings settings;
        settings.maxTokens = maxTokens;
        settings.onChunk = [&](std::string_view piece) {
            sink.assign(piece);
            return true;
        };
        auto out = d.generate(step, settings);
        if (previous)
            for (auto [id, value] : restore) (*previous)[id] = value;
        if (out) tokens += out->tokens;
        benchmark::DoNotOptimize(sink);
    }
    if (tokens > 0) {
        state.counters["tokens_per_answer"] = benchmark::Counter(static_cast<double>(tokens) / state.iterations());
        state.counters["us_per_token"] =
            benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
    state.counters["us_per_model_step"] =
        benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RealisticAnswer(benchmark::State& state) {
    static Replay replay = recordRealisticAnswer();
    runReplay(state, replay, 600);
}
BENCHMARK(BM_RealisticAnswer)->Unit(benchmark::kMicrosecond);

// Noise alone: the model's first choice is often refused inside strings, so many steps take
// the masked scan over a dense mask; strings rarely close, so answers run to the limit.
void BM_NoiseLogits(benchmark::State& state) {
    static Replay replay(11);
    runReplay(state, replay, 600);
}
BENCHMARK(BM_NoiseLogits)->Unit(benchmark::kMicrosecond);

// Once per loaded model: schema automaton, vocabulary trie, masks and forced tokens.
void BM_CompileFileCardGrammar(benchmark::State& state) {
    const qx::TokenVocabulary& v = vocabulary();
    for (auto _ : state) {
        auto grammar = qx::TokenGrammar::compile(qx::FileCard::jsonSchema(), v);
        benchmark::DoNotOptimize(grammar);
    }
    const auto& stats = decoder().grammar().statistics();
    state.counters["automaton_states"] = static_cast<double>(stats.automatonStates);
    state.counters["masked_states"] = static_cast<double>(stats.maskedStates);
    state.counters["dense_masks"] = static_cast<double>(stats.denseMasks);
    state.counters["mask_MiB"] = static_cast<double>(stats.maskBytes) / (1 << 20);
    state.counters["trie_nodes"] = static_cast<double>(stats.trieNodes);
}
BENCHMARK(BM_CompileFileCardGrammar)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
