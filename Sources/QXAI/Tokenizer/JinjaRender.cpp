// Evaluation of a parsed template. Bounded: every evaluated node costs a step, nesting of
// evaluation and of values is capped, and the output may not pass maxOutputBytes.
#include "QXAI/Tokenizer/Jinja.h"
#include "QXAI/Tokenizer/JinjaAst.h"
#include "QXAI/Tokenizer/JinjaBuiltins.h"

#include <limits>

namespace qx::jinja {

Template::Template() = default;
Template::~Template() = default;

// Only a RenderError from the parser becomes an Error here. The finished tree is handed out as a
// pointer to const, so rendering cannot change it.
Result<std::shared_ptr<const Template>> Template::parse(std::string_view source) {
    if (source.size() > maxSourceBytes) return Error("chat template too large");
    std::shared_ptr<Template> t(new Template());
    try {
        t->root_ = parseTemplate(source);
    } catch (const RenderError& e) {
        return Error(e.what());
    }
    return std::shared_ptr<const Template>(std::move(t));
}

// Null variables count as none, while an array or a scalar is refused. Converting the values can
// itself throw a RenderError, for which this overload has its own handler, since the one in the
// other overload covers only the rendering.
Result<std::string> Template::render(const nlohmann::json& variables) const {
    Object object;
    try {
        if (!variables.is_object() && !variables.is_null()) return Error("template variables must be a JSON object");
        if (variables.is_object()) {
            for (auto it = variables.begin(); it != variables.end(); ++it) {
                object.set(it.key(), fromJson(it.value(), maxValueDepth));
            }
        }
    } catch (const RenderError& e) {
        return Error(e.what());
    }
    return render(object);
}

// A fresh Renderer is built for each call, so step counts, depth and output start anew and nothing
// is carried from one render to the next. Its root_ is the outermost variable frame, not to be
// confused with the syntax tree that Template keeps under the same name.
Result<std::string> Template::render(const Object& variables) const {
    try {
        Renderer renderer(variables);
        return renderer.run(*root_);
    } catch (const RenderError& e) {
        // The code is 1 when the error has its raised flag set and 0 otherwise, which lets a
        // caller tell the two kinds apart without reading the message.
        return Error(e.what(), e.raised ? 1 : 0);
    } catch (const std::bad_alloc&) {
        return Error("chat template needs too much memory");
    } catch (const std::exception& e) {
        // A fault of ours reached by an odd template is still that template's error, not a crash.
        return Error(std::string("chat template error: ") + e.what());
    }
}

namespace {
// Counts one level of exec or eval for as long as the guard lives. Both share the same counter, so
// a deep expression inside deep blocks is limited by their sum, which bounds the native stack used
// by the recursion.
struct EvalDepth {
    explicit EvalDepth(int& d) : depth(d) {
        if (++depth > maxEvalDepth) throw RenderError("template evaluation nested too deeply");
    }
    ~EvalDepth() { --depth; }
    int& depth;
};
}  // namespace

// The caller's variables are copied in before the globals are installed into the same frame. Every
// frame chain ends at this one, so both can be found from loops and macros alike.
Renderer::Renderer(const Object& variables) {
    root_.vars = variables;
    installGlobals(*this, root_.vars);
}

// The output is moved out at the end, so a Renderer serves one run. A break or continue that
// reaches the top level merely ends the template early, because the flow is dropped.
std::string Renderer::run(const Node& root) {
    Flow flow = exec(root, root_);
    (void)flow;
    return std::move(out_);
}

void Renderer::step() {
    if (++steps_ > maxSteps) throw RenderError("chat template runs too long (step limit reached)");
}

// The size is checked before appending, so a text that would pass the limit is not written in
// part. Exactly maxOutputBytes is still allowed.
void Renderer::write(std::string_view text) {
    if (out_.size() + text.size() > maxOutputBytes) throw RenderError("chat template output too large");
    out_.append(text);
}

// Searches from the innermost frame outwards, so a loop variable hides an outer one of the same
// name. An unknown name gives an empty Value instead of an error, which is what lets a template
// test whether a variable is defined.
Value Renderer::lookup(const std::string& name, const Frame& frame) const {
    for (const Frame* f = &frame; f; f = f->parent) {
        if (const Value* v = f->vars.find(name)) return *v;
    }
    return Value();
}

// Runs a statement and reports how it ended. Anything but normal makes the enclosing blocks stop
// and pass the flow upwards until execFor consumes it. Blocks and if bodies run in the frame they
// are given; only loops and macro calls create a new one.
Renderer::Flow Renderer::exec(const Node& node, Frame& frame) {
    step();
    EvalDepth guard(depth_);
    using K = Node::Kind;
    switch (node.kind) {
        case K::block:
            for (const auto& child : node.children) {
                const Flow flow = exec(*child, frame);
                if (flow != Flow::normal) return flow;
            }
            return Flow::normal;
        case K::text: write(node.text); return Flow::normal;
        case K::output: write(eval(*node.children[0], frame).str()); return Flow::normal;
        case K::ifStmt: {
            // Children are pairs of condition and body, with a lone last child as the else body.
            // With five children, 0 and 2 are conditions, 1 and 3 their bodies, and 4 is the else;
            // with four there is no else.
            const size_t n = node.children.size();
            for (size_t i = 0; i + 1 < n; i += 2) {
                if (eval(*node.children[i], frame).truthy()) return exec(*node.children[i + 1], frame);
            }
            if (n % 2 == 1) return exec(*node.children[n - 1], frame);
            return Flow::normal;
        }
        case K::forStmt: return execFor(node, frame);
        case K::set: {
            Value value = eval(*node.children[0], frame);
            if (!node.text2.empty()) {
                // The target is a local copy from lookup, so this write relies on copies of a
                // namespace sharing one Object. That is how a loop body can change something that
                // outlasts its own frame.
                Value target = lookup(node.text, frame);
                if (!target.isNamespace())
                    throw RenderError("cannot set an attribute of '" + node.text + "': not a namespace");
                Object& attributes = target.asNamespace();
                // The nesting has to be checked before the value is stored, both to refuse it in
                // time and because the next line moves it away.
                checkNestingInto(*this, &attributes, value);
                attributes.set(node.text2, std::move(value));
            } else if (!node.names.empty()) {
                // The count must match exactly: three items for two names throw before either name
                // is bound.
                if (!value.isArray() || value.asArray().size() != node.names.size()) {
                    throw RenderError("cannot unpack into " + std::to_string(node.names.size()) + " names");
                }
                for (size_t i = 0; i < node.names.size(); ++i) frame.vars.set(node.names[i], value.asArray()[i]);
            } else {
                // The name is bound in the current frame only. Inside a loop that is the loop's
                // frame, so an outer variable of the same name is hidden for the rest of the pass
                // and not changed.
                frame.vars.set(node.text, std::move(value));
            }
            return Flow::normal;
        }
        case K::setBlock: frame.vars.set(node.text, Value(capture(*node.children[0], frame))); return Flow::normal;
        case K::macro: frame.vars.set(node.text, makeMacro(node)); return Flow::normal;
        case K::breakStmt: return Flow::breakLoop;
        case K::continueStmt: return Flow::continueLoop;
        // Expression nodes standing where a statement is expected are evaluated and written out. A
        // kind that eval does not know either ends in its error.
        default: write(eval(node, frame).str()); return Flow::normal;
    }
}

// Runs a body with out_ swapped for an empty buffer, so write needs no knowledge of captures and
// they can nest. The outer output is put back on both paths. The flow is dropped, so a break
// inside a macro or set block ends that body and does not reach a loop around it.
std::string Renderer::capture(const Node& body, Frame& frame) {
    std::string saved;
    saved.swap(out_);
    try {
        exec(body, frame);
    } catch (...) {
        out_.swap(saved);
        throw;
    }
    saved.swap(out_);
    return saved;
}

// Turns a value into a list of its own, so the loop does not depend on the source while its body
// runs. Objects yield their keys and strings their characters; an undefined value yields nothing,
// and other types throw.
std::vector<Value> Renderer::iterate(const Value& iterable) {
    std::vector<Value> items;
    if (iterable.isArray()) {
        items = iterable.asArray();
    } else if (iterable.isObject()) {
        for (const auto& [k, v] : iterable.asObject().items) items.emplace_back(k);
    } else if (iterable.isString()) {
        items = characters(iterable.asString());
    } else if (!iterable.isUndefined()) {
        throw RenderError("'" + iterable.typeName() + "' is not iterable");
    }
    // The whole length is charged to the step budget at once, so large lists cost something even
    // before a body runs.
    steps_ += int64_t(items.size());
    if (steps_ > maxSteps) throw RenderError("chat template runs too long (step limit reached)");
    return items;
}

// A single name takes the item whole, even if it is an array. Several names need an array of
// exactly that many items.
void Renderer::bindTargets(const Node& loop, const Value& item, Frame& frame) {
    if (loop.names.size() == 1) {
        frame.vars.set(loop.names[0], item);
        return;
    }
    if (!item.isArray() || item.asArray().size() != loop.names.size()) {
        throw RenderError("cannot unpack a loop item into " + std::to_string(loop.names.size()) + " names");
    }
    for (size_t i = 0; i < loop.names.size(); ++i) frame.vars.set(loop.names[i], item.asArray()[i]);
}

// Children are the iterable, the body, the else body and an optional filter, in that order. The
// else child is dereferenced without a test, so the parser must supply it.
Renderer::Flow Renderer::execFor(const Node& node, Frame& frame) {
    // Evaluated in the outer frame, before the targets exist, so a loop over x that also names its
    // target x still reads the outer x.
    const Value iterable = eval(*node.children[0], frame);
    std::vector<Value> items = iterate(iterable);
    Frame loopFrame{{}, &frame};
    // The filter runs over all items before the first pass of the body, so the loop counters
    // describe only what was kept: two of five items give a length of 2. The loop object is not
    // bound yet, so that name in a filter refers to an enclosing loop.
    if (const Node* filter = node.child(3)) {
        std::vector<Value> kept;
        for (auto& item : items) {
            bindTargets(node, item, loopFrame);
            if (eval(*filter, loopFrame).truthy()) kept.push_back(std::move(item));
        }
        items.swap(kept);
    }
    if (items.empty()) {
        // Also reached when the filter removed everything. It runs in the outer frame, so names
        // set here persist, and a break here belongs to the enclosing loop.
        return exec(*node.children[2], frame);
    }
    const int64_t length = int64_t(items.size());
    for (int64_t i = 0; i < length; ++i) {
        step();
        // Drops whatever the previous pass or the filter had bound, so names set in a body do not
        // leak into the next pass.
        loopFrame.vars.items.clear();
        bindTargets(node, items[i], loopFrame);
        // A new object for each pass, so a reference kept from an earlier pass still shows that
        // pass's numbers. For three items, the first has index 1, revindex 3 and revindex0 2; the
        // last has index 3, revindex 1 and revindex0 0.
        auto loop = std::make_shared<Object>();
        loop->items = {
            {"index", Value(i + 1)},
            {"index0", Value(i)},
            {"revindex", Value(length - i)},
            {"revindex0", Value(length - i - 1)},
            {"first", Value(i == 0)},
            {"last", Value(i == length - 1)},
            {"length", Value(length)},
            {"previtem", i > 0 ? items[i - 1] : Value()},
            {"nextitem", i + 1 < length ? items[i + 1] : Value()},
        };
        loopFrame.vars.set("loop", Value(loop));
        const Flow flow = exec(*node.children[1], loopFrame);
        // A continue needs no handling, since the body's blocks have already returned early.
        // Returning normal afterwards keeps a break from reaching outer loops.
        if (flow == Flow::breakLoop) break;
    }
    return Flow::normal;
}

// The callable holds plain pointers to this Renderer and to the macro's node, so it must not
// outlive either. The body is not run until the call.
Value Renderer::makeMacro(const Node& node) {
    auto callable = std::make_shared<Callable>();
    callable->name = node.text;
    const Node* macro = &node;
    callable->call = [this, macro](Arguments& args) -> Value {
        if (++callDepth_ > maxCallDepth) {
            // The guard below does not exist yet at this point, so the count has to be undone by
            // hand.
            --callDepth_;
            throw RenderError("macro calls nested too deeply");
        }
        struct Leave {
            int& d;
            ~Leave() { --d; }
        } leave{callDepth_};
        // The parent is the root frame and not the caller's, so a macro sees top-level names as
        // they are at the time of the call, but no loop variables from where it is called.
        Frame frame{{}, &root_};
        for (size_t i = 0; i < macro->names.size(); ++i) {
            Value v = args.get(i, macro->names[i], Value());
            // Tells an omitted argument from one passed as undefined, since only the omitted one
            // gets the default. Child 0 is the body and child i + 1 the default of parameter i.
            // Defaults are evaluated in the macro's frame, so a later one may use an earlier
            // parameter.
            bool given = i < args.positional.size();
            for (const auto& [k, _] : args.named) given = given || k == macro->names[i];
            if (!given && macro->child(i + 1)) v = eval(*macro->children[i + 1], frame);
            frame.vars.set(macro->names[i], std::move(v));
        }
        return Value(capture(*macro->children[0], frame));
    };
    return Value(callable);
}

Value Renderer::eval(const Node& node, Frame& frame) {
    step();
    EvalDepth guard(depth_);
    using K = Node::Kind;
    switch (node.kind) {
        case K::literal: return node.value;
        case K::name: return lookup(node.text, frame);
        case K::getAttr: return getAttribute(eval(*node.children[0], frame), node.text);
        case K::getItem: return getItem(eval(*node.children[0], frame), eval(*node.children[1], frame));
        case K::slice: {
            const Value subject = eval(*node.children[0], frame);
            // A bound left out of the slice is passed on as an empty Value.
            auto part = [&](size_t i) { return node.child(i) ? eval(*node.children[i], frame) : Value(); };
            return slice(subject, part(1), part(2), part(3));
        }
        case K::call: return evalCall(node, frame);
        case K::filter: {
            Value subject = eval(*node.children[0], frame);
            Arguments args = evalArguments(node, frame, 1);
            return applyFilter(*this, node.text, subject, args);
        }
        case K::test: {
            // "is defined" must see an undefined subject without complaint.
            Value subject = eval(*node.children[0], frame);
            Arguments args = evalArguments(node, frame, 1);
            const bool result = applyTest(node.text, subject, args);
            return Value(node.negated ? !result : result);
        }
        case K::unary: {
            Value v = eval(*node.children[0], frame);
            if (node.text == "not") return Value(!v.truthy());
            if (!v.isNumber()) throw RenderError("bad operand for unary " + node.text + ": " + v.typeName());
            if (node.text == "+") return v;
            if (v.isFloat()) return Value(-v.asNumber());
            // The smallest 64-bit integer has no positive counterpart, so negating it would
            // overflow.
            if (v.asInt() == std::numeric_limits<int64_t>::min()) throw RenderError("integer too large");
            return Value(-v.asInt());
        }
        case K::binary: {
            // The operators and and or return one of their operands, not a boolean, and evaluate
            // the right side only when the left does not decide. They must therefore be handled
            // before the code below, which evaluates both sides.
            if (node.text == "and") {
                Value left = eval(*node.children[0], frame);
                return left.truthy() ? eval(*node.children[1], frame) : left;
            }
            if (node.text == "or") {
                Value left = eval(*node.children[0], frame);
                return left.truthy() ? left : eval(*node.children[1], frame);
            }
            Value left = eval(*node.children[0], frame);
            Value right = eval(*node.children[1], frame);
            return binaryOperation(*this, node.text, left, right);
        }
        case K::conditional:
            // Child 1 is the condition and child 0 the value when it holds, following the written
            // order of the expression. Only the chosen branch is evaluated.
            if (eval(*node.children[1], frame).truthy()) return eval(*node.children[0], frame);
            return node.child(2) ? eval(*node.children[2], frame) : Value();
        case K::list:
        case K::tuple: {
            Array items;
            for (const auto& child : node.children) items.push_back(eval(*child, frame));
            Value list = Value::array(std::move(items));
            checkNesting(*this, list);
            return list;
        }
        case K::dict: {
            auto object = std::make_shared<Object>();
            // Children alternate between key and value. A key that is not a string throws before
            // its value is evaluated.
            for (size_t i = 0; i + 1 < node.children.size(); i += 2) {
                Value key = eval(*node.children[i], frame);
                if (!key.isString()) throw RenderError("dict keys must be texts");
                object->set(key.asString(), eval(*node.children[i + 1], frame));
            }
            Value dict(object);
            checkNesting(*this, dict);
            return dict;
        }
        default: throw RenderError("a statement cannot be used as a value");
    }
}

// Evaluates the children from first onwards in order. Names belong to the last children: with five
// children, first 1 and two names, children 1 and 2 are positional, while 3 and 4 take names 0 and
// 1.
Arguments Renderer::evalArguments(const Node& node, Frame& frame, size_t first) {
    Arguments args;
    const size_t total = node.children.size();
    const size_t namedCount = node.names.size();
    for (size_t i = first; i < total; ++i) {
        Value v = eval(*node.children[i], frame);
        if (i + namedCount >= total)
            args.named.emplace_back(node.names[i - (total - namedCount)], std::move(v));
        else
            args.positional.push_back(std::move(v));
    }
    return args;
}

// For a call on an attribute, the subject and arguments are evaluated once and offered to
// callMethod first, so a built-in method wins over a member of the same name.
Value Renderer::evalCall(const Node& node, Frame& frame) {
    const Node& callee = *node.children[0];
    if (callee.kind == Node::Kind::getAttr) {
        Value subject = eval(*callee.children[0], frame);
        Arguments args = evalArguments(node, frame, 1);
        if (std::optional<Value> result = callMethod(*this, subject, callee.text, args)) return *result;
        Value member = getAttribute(subject, callee.text);
        if (!member.isCallable()) throw RenderError("'" + subject.typeName() + "' has no method '" + callee.text + "'");
        return member.asCallable().call(args);
    }
    Value function = eval(callee, frame);
    // Checked before the arguments are evaluated, so calling something that is not a function is
    // reported ahead of any error in its arguments.
    if (!function.isCallable()) {
        throw RenderError(callee.kind == Node::Kind::name ? "'" + callee.text + "' is not a function"
                                                          : "value is not a function");
    }
    Arguments args = evalArguments(node, frame, 1);
    return function.asCallable().call(args);
}

}  // namespace qx::jinja
