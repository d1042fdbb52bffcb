// Syntax tree of a parsed chat template (internal to the Jinja renderer).
#pragma once

#include "QXAI/Tokenizer/JinjaValue.h"

#include <memory>
#include <string>
#include <vector>

namespace qx::jinja {

struct Node {
    enum class Kind {
        // statements
        block,     // children: statements
        text,      // text
        output,    // children[0]: expression
        ifStmt,    // children: cond, body, cond, body, ... [, else body]
        forStmt,   // names: targets; children: iterable, body, else body, filter (may be null)
        set,       // text: variable, text2: attribute of a namespace; names: unpack targets; children[0]
        setBlock,  // text: variable; children[0]: body
        macro,     // text: name; names: parameters; children[0]: body, then a default per parameter (or null)
        breakStmt,
        continueStmt,
        // expressions
        literal,      // value
        name,         // text
        getAttr,      // children[0]: object; text: attribute
        getItem,      // children: object, index
        slice,        // children: object, start, stop, step (each may be null)
        call,         // children: callee, arguments...; names: keyword names of the last arguments
        filter,       // text: filter; children: subject, arguments...; names: keyword names
        test,         // text: test; children: subject, arguments...; negated
        unary,        // text: "not", "-" or "+"; children[0]
        binary,       // text: operator; children: left, right
        conditional,  // children: value, condition, else value (may be null)
        list,         // children: items
        tuple,        // children: items
        dict,         // children: key, value, key, value, ...
    };
    Kind kind;
    int line = 0;
    std::string text;
    std::string text2;
    std::vector<std::string> names;
    std::vector<std::unique_ptr<Node>> children;
    Value value;
    bool negated = false;

    Node(Kind k, int l) : kind(k), line(l) {}
    Node* child(size_t i) const { return i < children.size() ? children[i].get() : nullptr; }
};

// Parses the template text into a block; throws RenderError with the line on a syntax error.
std::unique_ptr<Node> parseTemplate(std::string_view source);

}  // namespace qx::jinja
