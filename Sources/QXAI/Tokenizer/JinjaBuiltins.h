// The renderer's state and the built-in operations it calls: globals, filters, tests,
// methods of texts, lists and dicts, operators, attribute and item access (internal).
#pragma once

#include "QXAI/Tokenizer/Jinja.h"
#include "QXAI/Tokenizer/JinjaAst.h"

#include <functional>
#include <optional>

namespace qx::jinja {

inline constexpr int maxEvalDepth = 800;  // nested evaluation (expressions, blocks, macro bodies)
inline constexpr int maxValueDepth = 64;  // nesting of lists, dicts and namespaces
// Items of one list. A list is copied item by item (texts by value), so its growth is capped
// like a text's and its copying is charged to the step budget.
inline constexpr size_t maxListItems = 1u << 20;

class Renderer {
public:
    explicit Renderer(const Object& variables);
    std::string run(const Node& root);

    struct Frame {
        Object vars;
        Frame* parent = nullptr;
    };
    enum class Flow { normal, breakLoop, continueLoop };

    void step();
    // Charges `count` steps at once (work proportional to a size, such as range() or joins).
    void charge(int64_t count) {
        steps_ += count;
        if (steps_ > maxSteps) throw RenderError("chat template runs too long (step limit reached)");
    }

private:
    Flow exec(const Node& node, Frame& frame);
    Flow execFor(const Node& node, Frame& frame);
    Value eval(const Node& node, Frame& frame);
    Value evalCall(const Node& node, Frame& frame);
    Arguments evalArguments(const Node& node, Frame& frame, size_t first);
    Value lookup(const std::string& name, const Frame& frame) const;
    Value makeMacro(const Node& node);
    std::string capture(const Node& body, Frame& frame);
    std::vector<Value> iterate(const Value& iterable);
    void bindTargets(const Node& loop, const Value& item, Frame& frame);
    void write(std::string_view text);

    Frame root_;
    std::string out_;
    int64_t steps_ = 0;
    int depth_ = 0;
    int callDepth_ = 0;
};

void installGlobals(Renderer& renderer, Object& globals);
Value applyFilter(Renderer& renderer, const std::string& name, const Value& subject, Arguments& args);
bool applyTest(const std::string& name, const Value& subject, Arguments& args);
// A method of a text, list or dict; nullopt when the subject has no such method.
std::optional<Value> callMethod(Renderer& renderer, const Value& subject, const std::string& name, Arguments& args);
Value getAttribute(const Value& subject, const std::string& name);
Value getItem(const Value& subject, const Value& index);
Value slice(const Value& subject, const Value& start, const Value& stop, const Value& step);
Value binaryOperation(Renderer& renderer, const std::string& op, const Value& left, const Value& right);
// The code points of a text, one text each.
std::vector<Value> characters(const std::string& text);
// Throws when `value` nests deeper than maxValueDepth, which also catches a container made to
// hold itself. The walk visits each shared container once and is charged to the step budget.
void checkNesting(Renderer& renderer, const Value& value);
// Same for `item` about to be stored into `container` (a list or a dict/namespace's attributes):
// throws when the container would then nest too deeply or hold itself. Walks only `item`.
void checkNestingInto(Renderer& renderer, const void* container, const Value& item);

}  // namespace qx::jinja
