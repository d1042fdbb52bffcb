// Error codes of grammar-constrained decoding, carried in qx::Error::code.
//
//   auto answer = decoder.generate(step, settings);
//   if (!answer && answer.error().code == qx::GrammarError::incompleteOutput) retryWithMoreTokens();
#pragma once

namespace qx {

struct GrammarError {
    enum ErrorCode : int {
        // The schema uses a construct the compiler does not support, or is not valid JSON.
        unsupportedSchema = 6101,
        // The vocabulary cannot spell any complete answer (it lacks bytes the grammar needs).
        unspellableGrammar = 6102,
        // The token limit was reached before the answer was complete.
        incompleteOutput = 6103,
        // The model ended its sequence (or could not go on) before the answer was complete.
        prematureEnd = 6104,
        // The chunk callback asked the loop to stop.
        stopped = 6105,
    };
};

}  // namespace qx
