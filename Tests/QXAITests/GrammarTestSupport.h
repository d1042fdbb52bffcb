// Small synthetic vocabularies and scripted models for the grammar-constrained decoding tests.
#pragma once

#include "QXAI/Grammar/ConstrainedDecoder.h"
#include "QXAI/Grammar/TokenGrammar.h"

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace qxtest {

using namespace qx;  // the decoder's names, as in the code under test

// Ids 0-255 are the single bytes, then byte-level merges (some ending inside a UTF-8
// character), then the special tokens.
struct SyntheticVocabulary {
    TokenVocabulary vocabulary;
    int32_t endOfText = -1;  // end of sequence
    int32_t imEnd = -1;      // end of sequence
    int32_t imStart = -1;    // special, never text

    explicit SyntheticVocabulary(const std::vector<char>& missingBytes = {}) {
        auto& bytes = vocabulary.tokenBytes;
        for (int b = 0; b < 256; ++b) {
            bool missing =
                std::find(missingBytes.begin(), missingBytes.end(), static_cast<char>(b)) != missingBytes.end();
            bytes.push_back(missing ? std::string() : std::string(1, static_cast<char>(b)));
        }
        for (const char* merge :
             {"{\"",         "kind",    "\":\"",    "\",\"",      "\":",         "\":null", ",\"",
              "null",        "photo",   "document", "screenshot", "invoice",     "receipt", "bank-statement",
              "\"}",         "source",  "type",     "date",       "description", "summary", " the",
              " di",         "Fattura", "è",        "\xC3",       "a\xC3",       "\xA8 ",   "\\\"",
              "\\u00",       "\\ud83d", "20",       "24",         "-0",          "\",",     "\"",
              "\"kind\":\"", "\"}\"",   "ab",       "foto",       " una",        "\\n",     "\xF0\x9F",
              "\x98\x80"}) {
            bool usesMissing = std::any_of(missingBytes.begin(), missingBytes.end(), [&](char c) {
                return std::string_view(merge).find(c) != std::string_view::npos;
            });
            bytes.push_back(usesMissing ? std::string() : std::string(merge));
        }
        endOfText = static_cast<int32_t>(bytes.size());
        bytes.push_back("<|endoftext|>");
        imEnd = static_cast<int32_t>(bytes.size());
        bytes.push_back("<|im_end|>");
        imStart = static_cast<int32_t>(bytes.size());
        bytes.push_back("<|im_start|>");
        bytes.push_back("");  // a padding row
        vocabulary.endOfSequenceIds = {endOfText, imEnd};
        vocabulary.specialIds = {imStart};
    }
};

// A model whose logits are seeded noise; end-of-sequence tokens are pushed down by `endPenalty`
// so that most answers run to completion.
class RandomModel {
public:
    RandomModel(size_t vocabularySize, std::vector<int32_t> endIds, uint32_t seed, float endPenalty = 4.0f)
        : logits_(vocabularySize), endIds_(std::move(endIds)), random_(seed), endPenalty_(endPenalty) {}

    std::span<const float> operator()(std::span<const int32_t> append) {
        appended.insert(appended.end(), append.begin(), append.end());
        ++calls;
        std::normal_distribution<float> noise(0.0f, 2.0f);
        for (float& v : logits_) v = noise(random_);
        for (int32_t id : endIds_) logits_[id] -= endPenalty_;
        return logits_;
    }

    std::vector<int32_t> appended;
    int calls = 0;

private:
    std::vector<float> logits_;
    std::vector<int32_t> endIds_;
    std::mt19937 random_;
    float endPenalty_;
};

// A model that wants to write `target`: at each step it favours the longest token spelling the
// next bytes of the target, given the text decoded so far.
class ScriptedModel {
public:
    ScriptedModel(const TokenVocabulary& vocabulary, std::string target)
        : vocabulary_(vocabulary), target_(std::move(target)), logits_(vocabulary.tokenBytes.size()) {}

    std::span<const float> operator()(std::span<const int32_t> append) {
        for (int32_t id : append) written_ += vocabulary_.tokenBytes[id];
        appended.insert(appended.end(), append.begin(), append.end());
        ++calls;
        std::fill(logits_.begin(), logits_.end(), 0.0f);
        std::string_view rest = std::string_view(target_).substr(std::min(written_.size(), target_.size()));
        if (rest.empty()) {
            for (int32_t id : vocabulary_.endOfSequenceIds) logits_[id] = 10.0f;
            return logits_;
        }
        for (size_t id = 0; id < logits_.size(); ++id) {
            const std::string& bytes = vocabulary_.tokenBytes[id];
            if (!bytes.empty() && rest.substr(0, bytes.size()) == bytes) logits_[id] = 1.0f + bytes.size();
        }
        return logits_;
    }

    std::vector<int32_t> appended;
    int calls = 0;

private:
    const TokenVocabulary& vocabulary_;
    std::string target_;
    std::string written_;
    std::vector<float> logits_;
};

}  // namespace qxtest
