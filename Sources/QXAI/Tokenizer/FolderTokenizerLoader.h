// What a model runtime is handed to load a model folder's tokenizer. A fresh loader goes to
// every model load; it keeps no state, and every load reads the folder again.
//
//   qx::FolderTokenizerLoader loader;
//   auto tokenizer = loader.load(spec.directory());   // Result<shared_ptr<Tokenizer>>
//
// The loaded Tokenizer is itself what the runtimes talk to (encode, decode, token lookups,
// special tokens, chat rendering): it is immutable and safe to share between threads.
// A folder without a chat template loads; only applyChatTemplate() then fails, with
// Tokenizer::missingChatTemplate.
#pragma once

#include "QXAI/Tokenizer/Tokenizer.h"

namespace qx {

struct FolderTokenizerLoader {
    Result<std::shared_ptr<Tokenizer>> load(const std::filesystem::path& modelFolder) const {
        return Tokenizer::load(modelFolder);
    }
};

}  // namespace qx
