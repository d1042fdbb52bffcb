// Any chat template must parse and render, or fail with an Error, within bounded time and
// memory: loops without end, deep recursion, huge repetitions and self-holding values are
// all turned into errors. An exception other than the template's own error is a fault here,
// even though rendering turns it into an Error too.
#include "QXAI/Tokenizer/Jinja.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const nlohmann::json variables = {
        {"messages",
         nlohmann::json::array(
             {{{"role", "system"}, {"content", "Sei un assistente."}},
              {{"role", "user"},
               {"content", nlohmann::json::array({{{"type", "image"}}, {{"type", "text"}, {"text", "Ciao"}}})}},
              {{"role", "assistant"}, {"content", "<think>x</think>ok"}}})},
        {"add_generation_prompt", true},
        {"enable_thinking", false},
        {"bos_token", "<bos>"},
        {"tools", nlohmann::json::array({{{"name", "f"}, {"parameters", {{"a", 1}}}}})}};
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    auto parsed = qx::jinja::Template::parse(source);
    if (!parsed) return 0;
    auto rendered = (*parsed)->render(variables);
    if (!rendered && rendered.error().message.rfind("chat template error: ", 0) == 0) std::abort();
    return 0;
}
