// Error codes of grammar-constrained decoding, carried in qx::Error::code.
//
//   auto answer = decoder.generate(step, settings);
//   if (!answer && answer.error().code == qx::GrammarError::incompleteOutput) retryWithMoreTokens();
#pragma once

namespace qx::GrammarError {

// The schema uses a construct the compiler does not support, or is not valid JSON.
inline constexpr int unsupportedSchema = 6101;
// The vocabulary cannot spell any complete answer (it lacks bytes the grammar needs).
inline constexpr int unspellableGrammar = 6102;
// The token limit was reached before the answer was complete.
inline constexpr int incompleteOutput = 6103;
// The model ended its sequence (or could not go on) before the answer was complete.
inline constexpr int prematureEnd = 6104;
// The chunk callback asked the loop to stop.
inline constexpr int stopped = 6105;

}  // namespace qx::GrammarError
