// A small Jinja renderer for model chat templates, written for what those templates use:
// text with {{ }}, {% %} and {# #} (with "-" whitespace control, and the trim_blocks and
// lstrip_blocks settings chat templates are written for), if/elif/else, for loops with
// `loop`, else and loop filters, break/continue, set (also into namespace() and as a block),
// macros, Python-like expressions with slicing, filters, tests and string/dict methods, and
// raise_exception().
//
//   auto tmpl = qx::jinja::Template::parse(source);     // throws nothing: Result
//   auto text = tmpl->render(variables);                // variables: a JSON object
//
// Rendering is bounded: a step budget, a call-depth limit and an output cap turn a template
// that loops or recurses without end into an error. A parsed Template is immutable and may be
// rendered from several threads at once.
#pragma once

#include "QXAI/Tokenizer/JinjaValue.h"
#include "QXCore/Error.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qx::jinja {

inline constexpr size_t maxOutputBytes = 8u << 20;  // rendered text and printed values
inline constexpr int64_t maxSteps = 2'000'000;      // evaluated nodes per render
inline constexpr int maxCallDepth = 64;             // nested macro calls
inline constexpr int maxParseDepth = 200;           // nested expressions and blocks
inline constexpr size_t maxSourceBytes = 1u << 20;

// Thrown inside the renderer, turned into an Error at the surface. `raised` marks the
// template's own raise_exception().
struct RenderError : std::runtime_error {
    explicit RenderError(const std::string& message, bool raisedByTemplate = false)
        : std::runtime_error(message), raised(raisedByTemplate) {}
    bool raised;
};

struct Node;

class Template {
public:
    static Result<std::shared_ptr<const Template>> parse(std::string_view source);
    // `variables` is a JSON object; each key becomes a template variable.
    Result<std::string> render(const nlohmann::json& variables) const;
    // Same with values already converted (the tokenizer adds its own).
    Result<std::string> render(const Object& variables) const;

    ~Template();

private:
    Template();
    std::unique_ptr<Node> root_;
};

}  // namespace qx::jinja
