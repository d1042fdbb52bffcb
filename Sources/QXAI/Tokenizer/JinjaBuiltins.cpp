/*
 * Carries out the value operations behind template expressions: global functions, attribute and
 * index lookup, slicing, operators, tests, filters and methods. Operators, tests, filters and
 * methods are picked by comparing names in turn, and callMethod passes several string and dict
 * methods to applyFilter so that both spellings behave alike. Attribute and index lookups that
 * find nothing give an undefined value, while an unknown test or filter throws RenderError.
 * Several operations that can grow large charge the Renderer's step budget or stop at a fixed cap,
 * and append checks nesting before it stores an item.
 */
#include "QXAI/Tokenizer/JinjaBuiltins.h"

#include "QXAI/Tokenizer/Utf8.h"
#include "QXCore/Text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <unordered_map>

namespace qx::jinja {
namespace {

bool isPySpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Python's str.isspace(): the ASCII spaces, the separators \x1c-\x1f, and Unicode's spaces
// (a no-break space in a document's text is stripped as Python strips it).
bool isPyWhitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Works on decoded code points, so a cut never falls inside a multi-byte character. A text in
// `chars` is a set of characters, not a prefix or suffix: stripping "xyxa" on the left with "xy"
// leaves "a". Any other value of `chars` means whitespace.
std::string stripText(const std::string& s, const Value& chars, bool left, bool right) {
    std::vector<std::pair<size_t, char32_t>> points;  // byte offset and code point
    for (size_t i = 0; i < s.size();) {
        size_t n = 0;
        const char32_t c = utf8::decode(s, i, &n);
        points.emplace_back(i, c);
        i += n;
    }
    std::u32string set;
    if (chars.isString()) {
        const std::string& c = chars.asString();
        for (size_t i = 0; i < c.size();) {
            size_t n = 0;
            set += utf8::decode(c, i, &n);
            i += n;
        }
    }
    auto strip = [&](char32_t c) { return chars.isString() ? set.find(c) != std::u32string::npos : isPyWhitespace(c); };
    size_t b = 0, e = points.size();
    if (left)
        while (b < e && strip(points[b].second)) ++b;
    if (right)
        while (e > b && strip(points[e - 1].second)) --e;
    // An index equal to points.size() has no entry, so it stands for the end of the text. When
    // everything is stripped from the left, both offsets become s.size() and the result is empty.
    const size_t from = b < points.size() ? points[b].first : s.size();
    const size_t to = e < points.size() ? points[e].first : s.size();
    return s.substr(from, to > from ? to - from : 0);
}

const std::string& requireString(const Value& v, const char* what) {
    if (!v.isString()) throw RenderError(std::string(what) + " needs a text, not " + v.typeName());
    return v.asString();
}

// A bool is accepted as 0 or 1, as Python does; a float is refused even when it is whole.
int64_t requireInt(const Value& v, const char* what) {
    if (v.isInt()) return v.asInt();
    if (v.isBool()) return v.asBool();
    throw RenderError(std::string(what) + " needs an integer, not " + v.typeName());
}

size_t codePointCount(const std::string& s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); i += utf8::sequenceLength(s, i)) ++n;
    return n;
}

std::string caseMapped(const std::string& s, bool upper) {
    std::string out = s;
    for (char& c : out)
        c = upper ? char(std::toupper(static_cast<unsigned char>(c)))
                  : char(std::tolower(static_cast<unsigned char>(c)));
    return upper ? out : text::lowercased(s);
}

// Without a separator, runs of spaces count as one and produce no empty parts, so an empty text
// gives an empty list. With one, each occurrence cuts: "a,,b" on "," gives "a", "" and "b", and an
// empty text gives one empty part. A negative maxSplit means no limit.
Value split(const std::string& s, const Value& separator, int64_t maxSplit) {
    Array parts;
    if (separator.isUndefined() || separator.isNone()) {
        size_t i = 0;
        while (i < s.size()) {
            while (i < s.size() && isPySpace(s[i])) ++i;
            if (i >= s.size()) break;
            // Once maxSplit parts exist, the remainder becomes a single last part. With maxSplit
            // 1, "a  b c" gives "a" and then "b c".
            if (maxSplit >= 0 && int64_t(parts.size()) == maxSplit) {
                size_t e = s.size();
                while (e > i && isPySpace(s[e - 1])) --e;
                parts.emplace_back(s.substr(i, e - i));
                break;
            }
            size_t j = i;
            while (j < s.size() && !isPySpace(s[j])) ++j;
            parts.emplace_back(s.substr(i, j - i));
            i = j;
        }
        return Value::array(std::move(parts));
    }
    const std::string& sep = requireString(separator, "split");
    // An empty separator would be found at the same position again and again without moving
    // forward, so it is refused before the loop.
    if (sep.empty()) throw RenderError("split: empty separator");
    size_t prev = 0;
    for (size_t at = s.find(sep); at != std::string::npos; at = s.find(sep, prev)) {
        // Leaving here keeps `prev` just after the last separator used, so the push after the loop
        // adds everything that is left, further separators included.
        if (maxSplit >= 0 && int64_t(parts.size()) == maxSplit) break;
        parts.emplace_back(s.substr(prev, at - prev));
        prev = at + sep.size();
    }
    parts.emplace_back(s.substr(prev));
    return Value::array(std::move(parts));
}

// Replaces matches from left to right without overlap; a negative count replaces all of them. An
// empty `from` returns the text unchanged, since it would match without ever advancing.
std::string replaceText(const std::string& s, const std::string& from, const std::string& to, int64_t count) {
    std::string out;
    size_t prev = 0;
    int64_t done = 0;
    if (from.empty()) return s;
    for (size_t at = s.find(from); at != std::string::npos && (count < 0 || done < count); at = s.find(from, prev)) {
        out.append(s, prev, at - prev);
        out += to;
        // Checked after each replacement rather than at the end, so a short pattern with a long
        // substitute stops soon after the cap is passed.
        if (out.size() > maxOutputBytes) throw RenderError("replace: result too large");
        // The search resumes after the match in the source text, so text that was just inserted is
        // never searched: replacing "a" by "aa" in "aba" gives "aabaa" and ends.
        prev = at + from.size();
        ++done;
    }
    out.append(s, prev);
    return out;
}

// A list as argument passes when at least one of its texts matches, like a tuple given to Python's
// startswith; an empty list therefore gives false.
bool startsOrEnds(const std::string& s, const Value& arg, bool start) {
    auto test = [&](const Value& v) {
        const std::string& p = requireString(v, start ? "startswith" : "endswith");
        return start ? text::startsWith(s, p) : text::endsWith(s, p);
    };
    if (arg.isArray()) {
        for (const auto& v : arg.asArray()) {
            if (test(v)) return true;
        }
        return false;
    }
    return test(arg);
}

// Numbers are compared as doubles, so an integer and a float can be ordered against each other.
// Texts are compared byte by byte, which for valid UTF-8 is also code point order. Other pairs
// throw, unlike equality, which goes through equal().
int compare(const Value& a, const Value& b) {
    if (a.isNumber() && b.isNumber()) {
        const double x = a.asNumber(), y = b.asNumber();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a.isString() && b.isString())
        return a.asString().compare(b.asString()) < 0 ? -1 : a.asString() == b.asString() ? 0 : 1;
    throw RenderError("cannot compare " + a.typeName() + " with " + b.typeName());
}

// For a text this is a substring search, for a list a linear search with equal(), and for a dict a
// lookup among the keys. An undefined container holds nothing, so a template may test a variable
// it was not given.
bool contains(const Value& container, const Value& item) {
    if (container.isString()) return item.isString() && container.asString().find(item.asString()) != std::string::npos;
    if (container.isArray()) {
        for (const auto& v : container.asArray()) {
            if (equal(v, item)) return true;
        }
        return false;
    }
    if (container.isObject()) return item.isString() && container.asObject().find(item.asString()) != nullptr;
    if (container.isUndefined()) return false;
    throw RenderError("'in' needs a text, list or dict, not " + container.typeName());
}

// Nesting depth of a value. Containers are shared by reference, so a value may reach one
// container by many paths (a list of two copies of a list of two copies of ...): each container
// is walked once and remembered, and a container met again while its own items are walked holds
// itself. Every container and item visited costs a step.
class DepthWalk {
public:
    explicit DepthWalk(Renderer& renderer) : renderer_(renderer) {}

    // Marks `container` as being filled: reaching it again is a cycle.
    void enter(const void* container) { memo_[container] = inProgress; }

    // The depth of `v` when it is at most `remaining`, else some value above `remaining`.
    int depthOf(const Value& v, int remaining) {
        // Containers are identified by the address of their contents, so two values that share one
        // list map to the same memo entry.
        const void* key = v.isArray()       ? static_cast<const void*>(&v.asArray())
                          : v.isObject()    ? static_cast<const void*>(&v.asObject())
                          : v.isNamespace() ? static_cast<const void*>(&v.asNamespace())
                                            : nullptr;
        // Only containers add depth: a number or text is 0, an empty list 1, and a list holding an
        // empty list 2.
        if (!key) return 0;
        // With no depth left, a container is already too much. Returning 1 is above `remaining`
        // without walking its items.
        if (remaining <= 0) return 1;
        const auto [found, fresh] = memo_.try_emplace(key, inProgress);
        // A container still marked as in progress has been reached from inside itself. The value
        // returned is above the limits that checkNesting and checkNestingInto pass, so a cycle is
        // reported as too deep.
        if (!fresh) return found->second == inProgress ? maxValueDepth + 2 : found->second;
        int deepest = 0;
        auto visit = [&](const Value& item) {
            // Once `deepest` reaches `remaining`, the result is over the limit whatever the other
            // items hold, so they are skipped. The memo may then keep a depth that is too low, but
            // this does no harm: the excess passes up through each parent to the first call, which
            // fails anyway.
            if (deepest < remaining) deepest = std::max(deepest, depthOf(item, remaining - 1));
        };
        if (v.isArray()) {
            // Charged before the items are walked, so the budget is consulted before the work on a
            // large list is done.
            renderer_.charge(1 + int64_t(v.asArray().size()));
            for (const auto& item : v.asArray()) visit(item);
        } else {
            const Object& o = v.isObject() ? v.asObject() : v.asNamespace();
            renderer_.charge(1 + int64_t(o.items.size()));
            for (const auto& [k, item] : o.items) visit(item);
        }
        memo_[key] = deepest + 1;  // try_emplace's iterator may have moved since
        return deepest + 1;
    }

private:
    static constexpr int inProgress = -1;
    Renderer& renderer_;
    std::unordered_map<const void*, int> memo_;
};

// Checked integer arithmetic: Python's integers do not overflow, ours stop the render instead.
int64_t checkedAdd(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) throw RenderError("integer too large");
    return r;
}
int64_t checkedSubtract(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) throw RenderError("integer too large");
    return r;
}
int64_t checkedMultiply(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) throw RenderError("integer too large");
    return r;
}

// The steps a list's copy costs: one per item and one per 64 bytes of text copied with it.
int64_t copyCost(const Array& items, size_t& textBytes) {
    for (const auto& item : items)
        if (item.isString()) textBytes += item.asString().size();
    return int64_t(items.size() + textBytes / 64);
}

// Resolves the `attribute` argument of map, join, selectattr and rejectattr. Undefined means the
// item itself, an integer is an index, and a text is a dotted path: "function.name" looks up
// "function" and then "name" in the result. A missing step gives undefined, and the steps after it
// stay undefined instead of throwing.
Value attributeOf(const Value& item, const Value& attribute) {
    if (attribute.isUndefined()) return item;
    if (attribute.isInt()) return getItem(item, attribute);
    Value current = item;
    const Value parts = split(requireString(attribute, "attribute"), Value("."), -1);
    for (const auto& part : parts.asArray()) {
        current = getAttribute(current, part.asString());
    }
    return current;
}

std::shared_ptr<Callable> builtin(std::string name, std::function<Value(Arguments&)> call) {
    auto c = std::make_shared<Callable>();
    c->name = std::move(name);
    c->call = std::move(call);
    return c;
}

}  // namespace

// Gives one value per code point, so indexing, slicing and reversing a text count characters
// instead of bytes. It builds the whole list each time, so even reading a single character costs
// the length of the text.
std::vector<Value> characters(const std::string& text) {
    std::vector<Value> out;
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8::sequenceLength(text, i);
        out.emplace_back(text.substr(i, n));
        i += n;
    }
    return out;
}

// The walk is given one level more than is allowed, so that a value of exactly maxValueDepth
// passes and one a level deeper is still told apart from it.
void checkNesting(Renderer& renderer, const Value& value) {
    DepthWalk walk(renderer);
    if (walk.depthOf(value, maxValueDepth + 1) > maxValueDepth)
        throw RenderError("value nested too deeply (or holding itself)");
}

// Must run before `item` is put into `container`. The container takes up one level itself, so the
// item may have at most maxValueDepth - 1. Since the container is entered first, appending a list
// to itself, directly or through another container, is found as a cycle.
void checkNestingInto(Renderer& renderer, const void* container, const Value& item) {
    DepthWalk walk(renderer);
    walk.enter(container);
    if (walk.depthOf(item, maxValueDepth) > maxValueDepth - 1)
        throw RenderError("value nested too deeply (or holding itself)");
}

// The range function keeps a plain pointer to the renderer, so `globals`, and any value copied
// from it that can still be called, must not be used after the renderer is gone.
void installGlobals(Renderer& renderer, Object& globals) {
    Renderer* r = &renderer;
    globals.set("raise_exception", Value(builtin("raise_exception", [](Arguments& args) -> Value {
                    // The `true` marks the error as raised by the template itself, which sets it
                    // apart from a failure in evaluating it.
                    throw RenderError(args.get(0, "message", Value("error raised by the chat template")).str(), true);
                })));
    globals.set("range", Value(builtin("range", [r](Arguments& args) -> Value {
                    int64_t start = 0, stop = 0, step = 1;
                    if (args.positional.size() == 1) {
                        stop = requireInt(args.positional[0], "range");
                    } else if (args.positional.size() >= 2) {
                        start = requireInt(args.positional[0], "range");
                        stop = requireInt(args.positional[1], "range");
                        if (args.positional.size() >= 3) step = requireInt(args.positional[2], "range");
                    }
                    if (step == 0) throw RenderError("range: step must not be zero");
                    // In 128 bits: stop - start and the last value + step may not fit in 64.
                    const __int128 span = step > 0 ? __int128(stop) - start : __int128(start) - stop;
                    // The step is widened before it is negated, because the negative of the
                    // smallest 64-bit integer does not fit in 64 bits.
                    const __int128 stride = step > 0 ? __int128(step) : -__int128(step);
                    // Division rounded up: range(0, 10, 3) has span 10 and stride 3, so (10 + 2) /
                    // 3 = 4 items, namely 0, 3, 6 and 9. A span of zero or less, as in range(5,
                    // 2), gives an empty list.
                    const __int128 exact = span > 0 ? (span + stride - 1) / stride : 0;
                    // A longer range is cut to maxSteps + 1, one more than a whole render may
                    // spend. The charge on the next line therefore meets the budget before any
                    // memory is reserved.
                    const int64_t count = exact > maxSteps ? maxSteps + 1 : int64_t(exact);
                    r->charge(count);
                    Array items;
                    items.reserve(size_t(count));
                    for (int64_t i = 0; i < count; ++i) items.emplace_back(int64_t(start + __int128(i) * step));
                    return Value::array(std::move(items));
                })));
    globals.set("namespace", Value(builtin("namespace", [](Arguments& args) -> Value {
                    // The items of a dict argument are copied into a new object, so setting
                    // attributes on the namespace leaves that dict alone. Keyword arguments are
                    // set after the copy.
                    Namespace ns{std::make_shared<Object>()};
                    if (!args.positional.empty() && args.positional[0].isObject())
                        ns.attributes->items = args.positional[0].asObject().items;
                    for (auto& [k, v] : args.named) ns.attributes->set(k, v);
                    return Value(ns);
                })));
    globals.set("dict", Value(builtin("dict", [](Arguments& args) -> Value {
                    // As with namespace(), the result has its own items: adding keyword entries
                    // does not change the dict passed in.
                    auto o = std::make_shared<Object>();
                    if (!args.positional.empty() && args.positional[0].isObject())
                        o->items = args.positional[0].asObject().items;
                    for (auto& [k, v] : args.named) o->set(k, v);
                    return Value(o);
                })));
    globals.set("strftime_now", Value(builtin("strftime_now", [](Arguments& args) -> Value {
                    const std::string& format = requireString(args.get(0, "format"), "strftime_now");
                    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
                    std::tm tm{};
                    localtime_r(&now, &tm);
                    char buffer[256];
                    // strftime returns 0 when the result does not fit in the buffer, and the
                    // template then gets an empty text instead of a cut one.
                    const size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &tm);
                    return Value(std::string(buffer, n));
                })));
}

// Looks only at stored data, never at methods, and gives undefined for a missing name so that
// tests such as "is defined" can work on it.
Value getAttribute(const Value& subject, const std::string& name) {
    if (subject.isObject()) {
        if (const Value* v = subject.asObject().find(name)) return *v;
        return Value();
    }
    if (subject.isNamespace()) {
        if (const Value* v = subject.asNamespace().find(name)) return *v;
        return Value();
    }
    // Allows a numeric step on a list, as in "items.0" or the path "calls.0.name". The limit of
    // nine digits keeps stoll within range.
    if (subject.isArray() && !name.empty() && std::all_of(name.begin(), name.end(), ::isdigit) && name.size() < 10) {
        return getItem(subject, Value(int64_t(std::stoll(name))));
    }
    return Value();
}

// Dicts and namespaces are looked up by text key only; another kind of key gives undefined. On
// lists and texts a text index also gives undefined, while other non-integers throw.
Value getItem(const Value& subject, const Value& index) {
    if (subject.isObject() || subject.isNamespace()) {
        if (!index.isString()) return Value();
        return getAttribute(subject, index.asString());
    }
    if (subject.isArray() || subject.isString()) {
        if (!index.isInt()) {
            if (index.isString()) return Value();
            throw RenderError("indices must be integers, not " + index.typeName());
        }
        if (subject.isArray()) {
            const Array& items = subject.asArray();
            int64_t i = index.asInt();
            // A negative index counts from the end. With 3 items, -1 becomes 2, while -4 becomes
            // -1 and is caught by the range check, which gives undefined instead of an error.
            if (i < 0) i += int64_t(items.size());
            if (i < 0 || i >= int64_t(items.size())) return Value();
            return items[size_t(i)];
        }
        const std::vector<Value> chars = characters(subject.asString());
        int64_t i = index.asInt();
        if (i < 0) i += int64_t(chars.size());
        if (i < 0 || i >= int64_t(chars.size())) return Value();
        return chars[size_t(i)];
    }
    return Value();
}

// Follows Python's slicing for lists and texts. A text is split into characters first and joined
// again at the end, and an undefined subject stays undefined. The result is a new list, so
// appending to it does not change the source.
Value slice(const Value& subject, const Value& startValue, const Value& stopValue, const Value& stepValue) {
    std::vector<Value> items;
    const bool isText = subject.isString();
    if (subject.isArray())
        items = subject.asArray();
    else if (isText)
        items = characters(subject.asString());
    else if (subject.isUndefined())
        return Value();
    else
        throw RenderError("cannot slice " + subject.typeName());

    const int64_t n = int64_t(items.size());
    const int64_t step = stepValue.isUndefined() || stepValue.isNone() ? 1 : requireInt(stepValue, "slice");
    if (step == 0) throw RenderError("slice step cannot be zero");
    // Turns a given bound into a position that the loop can use. Going forward, positions run from
    // 0 to n, where n is past the end. Going backward they run from -1 to n - 1, where -1 is
    // before the start. With 4 items, [1:-1] becomes 1 to 3 and takes items 1 and 2.
    auto bound = [&](const Value& v, int64_t fallback) -> int64_t {
        if (v.isUndefined() || v.isNone()) return fallback;
        int64_t i = requireInt(v, "slice");
        if (i < 0) i += n;
        if (step > 0) return std::clamp<int64_t>(i, 0, n);
        return std::clamp<int64_t>(i, -1, n - 1);
    };
    const int64_t start = bound(startValue, step > 0 ? 0 : n - 1);
    // The default -1 for a backward slice is returned as it is and means "before the first item",
    // whereas a written -1 has n added and means the last item. So "abcd"[::-1] runs 3, 2, 1, 0
    // and gives "dcba".
    const int64_t stop = bound(stopValue, step > 0 ? n : -1);
    Array out;
    for (int64_t i = start; step > 0 ? i < stop : i > stop;) {
        out.push_back(items[size_t(i)]);
        if (__builtin_add_overflow(i, step, &i)) break;  // a huge step leaves after one item
    }
    if (!isText) return Value::array(std::move(out));
    std::string s;
    for (const auto& c : out) s += c.asString();
    return Value(std::move(s));
}

// Both operands arrive already evaluated, so operators that may skip their right side do not
// belong here. Each branch returns when the operand types suit it; otherwise control falls through
// to the error on the last line, which names the operator and both types.
Value binaryOperation(Renderer& renderer, const std::string& op, const Value& left, const Value& right) {
    if (op == "==") return Value(equal(left, right));
    if (op == "!=") return Value(!equal(left, right));
    if (op == "<") return Value(compare(left, right) < 0);
    if (op == ">") return Value(compare(left, right) > 0);
    if (op == "<=") return Value(compare(left, right) <= 0);
    if (op == ">=") return Value(compare(left, right) >= 0);
    if (op == "in") return Value(contains(right, left));
    if (op == "notin") return Value(!contains(right, left));
    // Joins the printed form of any two values, whereas "+" joins only two texts and throws for a
    // text and a number.
    if (op == "~") {
        std::string s = left.str() + right.str();
        if (s.size() > maxOutputBytes) throw RenderError("text too large");
        return Value(std::move(s));
    }
    // The `ints` case is tested before `numbers` in the branches below, so that two integers stay
    // exact and overflow is caught. A mixed pair is computed in doubles: 1 + 2 is 3, but 1 + 2.0
    // is a float.
    const bool numbers = left.isNumber() && right.isNumber();
    const bool ints = left.isInt() && right.isInt();
    if (op == "+") {
        if (ints) return Value(checkedAdd(left.asInt(), right.asInt()));
        if (numbers) return Value(left.asNumber() + right.asNumber());
        if (left.isString() && right.isString()) {
            // The sizes are added up before the joined text is built, so a result over the cap
            // never takes the memory.
            if (left.asString().size() + right.asString().size() > maxOutputBytes) throw RenderError("text too large");
            return Value(left.asString() + right.asString());
        }
        if (left.isArray() && right.isArray()) {
            // Capped like texts: doubling a list in a loop would otherwise take all memory.
            if (left.asArray().size() + right.asArray().size() > maxListItems) throw RenderError("list too large");
            // One counter runs through both calls, so the cap on text applies to the two lists
            // together.
            size_t textBytes = 0;
            const int64_t cost = copyCost(left.asArray(), textBytes) + copyCost(right.asArray(), textBytes);
            if (textBytes > maxOutputBytes) throw RenderError("list too large");
            renderer.charge(cost);
            // The left list is copied before it is extended. Lists are shared by reference, so
            // extending it in place would change every variable that holds it.
            Array items = left.asArray();
            items.insert(items.end(), right.asArray().begin(), right.asArray().end());
            return Value::array(std::move(items));
        }
    } else if (op == "-") {
        if (ints) return Value(checkedSubtract(left.asInt(), right.asInt()));
        if (numbers) return Value(left.asNumber() - right.asNumber());
    } else if (op == "*") {
        if (ints) return Value(checkedMultiply(left.asInt(), right.asInt()));
        if (numbers) return Value(left.asNumber() * right.asNumber());
        const Value* text = left.isString() ? &left : right.isString() ? &right : nullptr;
        const Value* count = left.isInt() ? &left : right.isInt() ? &right : nullptr;
        if (text && count) {
            const int64_t times = std::max<int64_t>(0, count->asInt());
            // The cap is divided by the count because size times count could overflow. A 3-byte
            // text repeated 3,000,000 times gives 8388608 / 3000000 = 2, and 3 > 2 is refused.
            if (times > 0 && text->asString().size() > maxOutputBytes / size_t(times))
                throw RenderError("text too large");
            std::string s;
            s.reserve(text->asString().size() * size_t(times));
            for (int64_t i = 0; i < times; ++i) s += text->asString();
            return Value(std::move(s));
        }
    } else if (op == "/") {
        // Division gives a float even for two integers, so 6 / 2 is 3.0; "//" is the one that
        // keeps integers.
        if (numbers) {
            if (right.asNumber() == 0) throw RenderError("division by zero");
            return Value(left.asNumber() / right.asNumber());
        }
    } else if (op == "//" || op == "%") {
        if (ints) {
            const int64_t a = left.asInt(), b = right.asInt();
            if (b == 0) throw RenderError("division by zero");
            // The smallest integer divided by -1 has no 64-bit result and is undefined in C++, for
            // the remainder too. The quotient is taken as 0 - a, which throws on overflow, and the
            // remainder is 0 for every a.
            if (b == -1) return op == "//" ? Value(checkedSubtract(0, a)) : Value(int64_t(0));  // INT64_MIN / -1
            int64_t q = a / b, m = a % b;
            // C++ rounds toward zero, Python downward. For -7 and 2, C++ gives q = -3 and m = -1;
            // the signs of m and b differ, so q becomes -4 and m becomes 1. The remainder thus
            // takes the sign of the divisor, and q * b + m is still a.
            if (m != 0 && ((m < 0) != (b < 0))) q -= 1, m += b;  // Python floors
            return op == "//" ? Value(q) : Value(m);
        }
        if (numbers) {
            if (right.asNumber() == 0) throw RenderError("division by zero");
            const double q = std::floor(left.asNumber() / right.asNumber());
            return op == "//" ? Value(q) : Value(left.asNumber() - q * right.asNumber());
        }
    } else if (op == "**") {
        if (numbers) {
            const double p = std::pow(left.asNumber(), right.asNumber());
            // Two integers give an integer when the exponent is not negative and the result fits
            // in 64 bits: 2 ** 10 is 1024. Otherwise the float is kept, as for 2 ** -1 = 0.5 or 2
            // ** 63, which is about 9.22e18 and over the limit.
            if (ints && right.asInt() >= 0 && std::fabs(p) < 9.0e18) return Value(int64_t(std::llround(p)));
            return Value(p);
        }
    }
    throw RenderError("unsupported operands for " + op + ": " + left.typeName() + " and " + right.typeName());
}

bool applyTest(const std::string& name, const Value& v, Arguments& args) {
    // Undefined when the test was written without an argument. Tests that take none ignore it, and
    // "eq" and its like then compare with undefined.
    const Value arg = args.get(0, "value");
    if (name == "defined") return !v.isUndefined();
    if (name == "undefined") return v.isUndefined();
    if (name == "none") return v.isNone();
    if (name == "boolean") return v.isBool();
    if (name == "true") return v.isBool() && v.asBool();
    if (name == "false") return v.isBool() && !v.asBool();
    if (name == "integer") return v.isInt();
    if (name == "float") return v.isFloat();
    if (name == "number") return v.isNumber();
    if (name == "string") return v.isString();
    if (name == "mapping") return v.isObject();
    if (name == "iterable") return v.isString() || v.isArray() || v.isObject();
    if (name == "sequence") return v.isString() || v.isArray() || v.isObject();
    if (name == "callable") return v.isCallable();
    if (name == "even") return requireInt(v, "even") % 2 == 0;
    // Compared with 0 and not with 1, because C++ gives -3 % 2 = -1 and a negative odd number
    // would be missed.
    if (name == "odd") return requireInt(v, "odd") % 2 != 0;
    if (name == "divisibleby") {
        const int64_t d = requireInt(arg, "divisibleby");
        return d != 0 && requireInt(v, "divisibleby") % d == 0;
    }
    if (name == "eq" || name == "equalto" || name == "==") return equal(v, arg);
    if (name == "ne" || name == "!=") return !equal(v, arg);
    if (name == "lt" || name == "lessthan" || name == "<") return compare(v, arg) < 0;
    if (name == "le" || name == "<=") return compare(v, arg) <= 0;
    if (name == "gt" || name == "greaterthan" || name == ">") return compare(v, arg) > 0;
    if (name == "ge" || name == ">=") return compare(v, arg) >= 0;
    // The operands swap places: in "x is in y" the subject is the item, and the argument is the
    // container.
    if (name == "in") return contains(arg, v);
    // Asks for the same kind of value as well as equality, which is stricter than "eq": an integer
    // and a float of the same amount do not pass.
    if (name == "sameas") return v.data.index() == arg.data.index() && equal(v, arg);
    if (name == "lower") return v.isString() && text::lowercased(v.asString()) == v.asString();
    if (name == "upper") return v.isString() && caseMapped(v.asString(), true) == v.asString();
    throw RenderError("unknown test '" + name + "'");
}

// Arguments are read by position or keyword through args.get, with a fallback for those left out.
// The function calls itself for map, and callMethod calls it for methods that share a filter's
// behaviour, so a change to such a filter changes the method too.
Value applyFilter(Renderer& renderer, const std::string& name, const Value& v, Arguments& args) {
    if (name == "length" || name == "count") {
        if (v.isString()) return Value(int64_t(codePointCount(v.asString())));
        if (v.isArray()) return Value(int64_t(v.asArray().size()));
        if (v.isObject()) return Value(int64_t(v.asObject().items.size()));
        // An undefined variable counts as empty, so "messages | length" works when the caller gave
        // no messages; a number or none still throws.
        if (v.isUndefined()) return Value(int64_t(0));
        throw RenderError("length of " + v.typeName());
    }
    if (name == "tojson") {
        const Value indent = args.get(0, "indent");
        const std::string json = toJson(v, indent.isInt() ? int(std::clamp<int64_t>(indent.asInt(), 0, 16)) : 0);
        // The size is known only once the text exists, so the charge of one step per 64 bytes
        // comes after the conversion. It limits how often a loop can repeat the conversion.
        renderer.charge(int64_t(json.size() / 64));
        return Value(json);
    }
    if (name == "trim") return Value(stripText(requireString(v, "trim"), args.get(0, "chars"), true, true));
    if (name == "upper") return Value(caseMapped(requireString(v, "upper"), true));
    if (name == "lower") return Value(caseMapped(requireString(v, "lower"), false));
    if (name == "capitalize" || name == "title") {
        std::string s = text::lowercased(requireString(v, name.c_str()));
        bool wordStart = true;
        for (char& c : s) {
            if (wordStart && std::isalpha(static_cast<unsigned char>(c)))
                c = char(std::toupper(static_cast<unsigned char>(c)));
            // For capitalize the flag is cleared after the first character, so "hELLO wORLD"
            // becomes "Hello world". For title it is set again after each byte that is not a
            // letter or digit, which gives "Hello World".
            wordStart = name == "title" ? !std::isalnum(static_cast<unsigned char>(c)) : false;
        }
        return Value(std::move(s));
    }
    if (name == "string") return Value(v.str());
    if (name == "safe" || name == "e" || name == "escape" || name == "forceescape") return v;
    if (name == "int") {
        if (v.isInt()) return v;
        if (v.isFloat()) {
            const double d = std::trunc(v.asNumber());
            // Converting a double outside the 64-bit range to an integer is undefined in C++, so
            // the range is tested before the cast. Truncation goes toward zero: -3.7 gives -3.
            if (!(d >= -9.2e18 && d <= 9.2e18)) throw RenderError("int: value out of range");  // also NaN
            return Value(int64_t(d));
        }
        if (v.isBool()) return Value(int64_t(v.asBool()));
        if (v.isString()) {
            try {
                // stoll throws both for a text that does not begin with a number and for one
                // beyond 64 bits. Both are swallowed, and the filter's default, 0 unless given, is
                // returned below.
                return Value(int64_t(std::stoll(stripText(v.asString(), Value(), true, true))));
            } catch (const std::exception&) {}
        }
        return args.get(0, "default", Value(int64_t(0)));
    }
    if (name == "float") {
        if (v.isNumber()) return Value(v.asNumber());
        if (v.isString()) {
            try {
                return Value(std::stod(v.asString()));
            } catch (const std::exception&) {}
        }
        return args.get(0, "default", Value(0.0));
    }
    if (name == "abs") {
        if (v.isInt()) {
            // Negating through checkedSubtract turns the smallest integer, which has no positive
            // counterpart, into an error instead of an overflow.
            return Value(v.asInt() < 0 ? checkedSubtract(0, v.asInt()) : v.asInt());
        }
        if (v.isFloat()) return Value(std::fabs(v.asNumber()));
        throw RenderError("abs of " + v.typeName());
    }
    if (name == "round") {
        // The precision is held between 0 and 15, so a negative one acts as 0. With precision 2,
        // 3.14159 is scaled to 314.159, rounded to 314 and divided back to 3.14. The result is a
        // float even for an integer input.
        const double factor = std::pow(
            10.0, double(std::clamp<int64_t>(requireInt(args.get(0, "precision", Value(int64_t(0))), "round"), 0, 15)));
        if (!v.isNumber()) throw RenderError("round of " + v.typeName());
        return Value(std::round(v.asNumber() * factor) / factor);
    }
    if (name == "default" || name == "d") {
        // By default only an undefined value is replaced, so an empty text or none passes through.
        // With the second argument true, any value that is not truthy is replaced as well.
        const bool boolean = args.get(1, "boolean", Value(false)).truthy();
        if (v.isUndefined() || (boolean && !v.truthy())) return args.get(0, "default_value", Value(""));
        return v;
    }
    if (name == "first" || name == "last") {
        std::vector<Value> items = v.isString()  ? characters(v.asString())
                                   : v.isArray() ? v.asArray()
                                                 : std::vector<Value>{};
        // For a dict the list above is empty and is filled with the keys, so first and last return
        // a key and not its value.
        if (v.isObject())
            for (const auto& [k, _] : v.asObject().items) items.emplace_back(k);
        // An empty or unsupported subject gives undefined, so a template can follow "first" with
        // "default".
        if (items.empty()) return Value();
        return name == "first" ? items.front() : items.back();
    }
    if (name == "list") {
        // Makes a new list from the items, so a template can append to the result without changing
        // the original.
        if (v.isArray()) return Value::array(v.asArray());
        if (v.isString()) return Value::array(characters(v.asString()));
        if (v.isObject()) {
            Array keys;
            for (const auto& [k, _] : v.asObject().items) keys.emplace_back(k);
            return Value::array(std::move(keys));
        }
        throw RenderError("list of " + v.typeName());
    }
    if (name == "reverse") {
        if (v.isString()) {
            std::vector<Value> chars = characters(v.asString());
            std::string s;
            for (auto it = chars.rbegin(); it != chars.rend(); ++it) s += it->asString();
            return Value(std::move(s));
        }
        if (v.isArray()) {
            Array items(v.asArray().rbegin(), v.asArray().rend());
            return Value::array(std::move(items));
        }
        throw RenderError("reverse of " + v.typeName());
    }
    if (name == "items" || name == "dictsort") {
        Array pairs;
        if (v.isObject()) {
            // Each entry becomes a two-item list of key and value, the shape that a loop with two
            // targets unpacks.
            for (const auto& [k, item] : v.asObject().items) pairs.push_back(Value::array({Value(k), item}));
        } else if (!v.isUndefined()) {
            throw RenderError("items of " + v.typeName());
        }
        if (name == "dictsort") {
            std::stable_sort(pairs.begin(), pairs.end(), [](const Value& a, const Value& b) {
                return a.asArray()[0].asString() < b.asArray()[0].asString();
            });
        }
        return Value::array(std::move(pairs));
    }
    if (name == "join") {
        const std::string separator = args.get(0, "d", Value("")).str();
        const Value attribute = args.get(1, "attribute");
        std::vector<Value> items = v.isString()  ? characters(v.asString())
                                   : v.isArray() ? v.asArray()
                                                 : std::vector<Value>{};
        std::string out;
        for (size_t i = 0; i < items.size(); ++i) {
            if (i) out += separator;
            out += attributeOf(items[i], attribute).str();
            // Checked after each item, so the text can pass the cap by at most one item and one
            // separator before the render stops.
            if (out.size() > maxOutputBytes) throw RenderError("join: result too large");
        }
        renderer.charge(int64_t(items.size()));
        return Value(std::move(out));
    }
    if (name == "replace") {
        return Value(replaceText(requireString(v, "replace"), requireString(args.get(0, "old"), "replace"),
                                 requireString(args.get(1, "new"), "replace"),
                                 args.get(2, "count").isInt() ? args.get(2, "count").asInt() : -1));
    }
    if (name == "unique") {
        Array out;
        for (const auto& item : v.isArray() ? v.asArray() : Array{}) {
            if (std::none_of(out.begin(), out.end(), [&](const Value& o) { return equal(o, item); }))
                out.push_back(item);
        }
        // Each item is compared with those already kept, so the work grows with the square of the
        // result. With 400 distinct items the charge is 400 * 400 / 16 = 10000 steps.
        renderer.charge(int64_t(out.size() * out.size() / 16));
        return Value::array(std::move(out));
    }
    if (name == "map") {
        Array out;
        // The first positional argument of map is a filter name, so the attribute must come by
        // keyword. Index 99 is far beyond the arguments a normal call has, which leaves only the
        // name to match.
        const Value attribute = args.get(99, "attribute");
        if (attribute.isUndefined() && !args.positional.empty()) {
            const std::string filter = requireString(args.positional[0], "map");
            Arguments rest;
            // The positional arguments after the filter name go to that filter for every item:
            // map("join", "-") on [["a", "b"], ["c"]] gives "a-b" and "c". Keyword arguments are
            // not passed on.
            rest.positional.assign(args.positional.begin() + 1, args.positional.end());
            for (const auto& item : v.isArray() ? v.asArray() : Array{})
                out.push_back(applyFilter(renderer, filter, item, rest));
        } else {
            for (const auto& item : v.isArray() ? v.asArray() : Array{}) out.push_back(attributeOf(item, attribute));
        }
        return Value::array(std::move(out));
    }
    if (name == "selectattr" || name == "rejectattr" || name == "select" || name == "reject") {
        const bool byAttribute = name == "selectattr" || name == "rejectattr";
        const bool keep = name == "selectattr" || name == "select";
        // The attribute name shifts the others by one. In selectattr("role", "equalto", "user")
        // the test is at index 1 and its argument at 2, while in select("odd") the test is at
        // index 0.
        const size_t testIndex = byAttribute ? 1 : 0;
        Arguments testArgs;
        if (args.positional.size() > testIndex + 1)
            testArgs.positional.assign(args.positional.begin() + long(testIndex) + 1, args.positional.end());
        Array out;
        for (const auto& item : v.isArray() ? v.asArray() : Array{}) {
            const Value subject = byAttribute ? attributeOf(item, args.get(0, "attribute")) : item;
            // Without a test name the item is judged by its truth value, so
            // selectattr("tool_calls") keeps items whose "tool_calls" is present and not empty.
            const bool passes =
                args.positional.size() > testIndex
                    ? applyTest(requireString(args.positional[testIndex], name.c_str()), subject, testArgs)
                    : subject.truthy();
            // The reject forms share the loop and keep the items that fail. The original item is
            // stored, not the attribute that was tested.
            if (passes == keep) out.push_back(item);
        }
        return Value::array(std::move(out));
    }
    if (name == "indent") {
        const Value widthArgument = args.get(0, "width", Value(int64_t(4)));
        if (!widthArgument.isInt())
            throw RenderError("indent: width must be an integer, not " + widthArgument.typeName());
        // The limit of 64 bounds how much padding each newline can add; a negative width acts as
        // 0.
        const int64_t width = std::clamp<int64_t>(widthArgument.asInt(), 0, 64);
        const bool first = args.get(1, "first", Value(false)).truthy();
        const std::string pad(size_t(width), ' ');
        const std::string& s = requireString(v, "indent");
        std::string out = first ? pad : "";
        for (char c : s) {
            out += c;
            if (c == '\n') out += pad;
        }
        return Value(std::move(out));
    }
    if (name == "wordcount") return Value(int64_t(split(requireString(v, "wordcount"), Value(), -1).asArray().size()));
    throw RenderError("unknown filter '" + name + "'");
}

// Returns nullopt when the subject's type has no method of that name, which the caller can tell
// apart from a method whose result is undefined or none. Wrong arguments to a known method throw
// instead.
std::optional<Value> callMethod(Renderer& renderer, const Value& subject, const std::string& name, Arguments& args) {
    if (subject.isString()) {
        const std::string& s = subject.asString();
        if (name == "startswith") return Value(startsOrEnds(s, args.get(0, "prefix"), true));
        if (name == "endswith") return Value(startsOrEnds(s, args.get(0, "suffix"), false));
        if (name == "strip") return Value(stripText(s, args.get(0, "chars"), true, true));
        if (name == "lstrip") return Value(stripText(s, args.get(0, "chars"), true, false));
        if (name == "rstrip") return Value(stripText(s, args.get(0, "chars"), false, true));
        if (name == "split") {
            const Value max = args.get(1, "maxsplit", Value(int64_t(-1)));
            return split(s, args.get(0, "sep"), max.isInt() ? max.asInt() : -1);
        }
        if (name == "upper" || name == "lower" || name == "title" || name == "capitalize") {
            Arguments none;
            return applyFilter(renderer, name, subject, none);
        }
        if (name == "replace") {
            const Value count = args.get(2, "count");
            return Value(replaceText(s, requireString(args.get(0, "old"), "replace"),
                                     requireString(args.get(1, "new"), "replace"), count.isInt() ? count.asInt() : -1));
        }
        if (name == "find") {
            const size_t at = s.find(requireString(args.get(0, "sub"), "find"));
            // The search works in bytes, but templates count characters, so the offset is
            // converted. In "è vero" the text "vero" starts at byte 3, and the result is 2.
            return Value(at == std::string::npos ? int64_t(-1) : int64_t(codePointCount(s.substr(0, at))));
        }
        if (name == "count") {
            const std::string& needle = requireString(args.get(0, "sub"), "count");
            int64_t n = 0;
            // An empty needle would be found at the same place forever, because the search moves
            // on by its length; it counts as 0. Matches do not overlap, so "aaaa" holds "aa"
            // twice.
            if (!needle.empty())
                for (size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + needle.size())) ++n;
            return Value(n);
        }
        if (name == "join") {
            Arguments joinArgs;
            // The roles are reversed here: in ", ".join(items) the subject is the separator, and
            // the filter's subject is the list passed as argument.
            joinArgs.positional.push_back(subject);
            return applyFilter(renderer, "join", args.get(0, "iterable"), joinArgs);
        }
        if (name == "isdigit") return Value(!s.empty() && std::all_of(s.begin(), s.end(), ::isdigit));
        if (name == "splitlines") return split(replaceText(s, "\r\n", "\n", -1), Value("\n"), -1);
        return std::nullopt;
    }
    if (subject.isObject()) {
        const Object& o = subject.asObject();
        if (name == "items") {
            Arguments none;
            return applyFilter(renderer, "items", subject, none);
        }
        if (name == "keys" || name == "values") {
            Array out;
            for (const auto& [k, v] : o.items) out.push_back(name == "keys" ? Value(k) : v);
            return Value::array(std::move(out));
        }
        if (name == "get") {
            const Value key = args.get(0, "key");
            const Value* found = key.isString() ? o.find(key.asString()) : nullptr;
            // A missing key gives none when no default is passed, as in Python, whereas reading it
            // as an attribute or index gives undefined. A key that is not a text is treated as
            // missing.
            return found ? *found : args.get(1, "default", Value(nullptr));
        }
        return std::nullopt;
    }
    if (subject.isArray()) {
        if (name == "append") {
            // This is a reference to the shared list, so the append is seen through every variable
            // that holds it. That is how a template collects items from inside a loop.
            Array& items = subject.asArray();
            Value item = args.get(0, "item");
            if (items.size() >= maxListItems) throw RenderError("list too large");
            renderer.charge(1 + (item.isString() ? int64_t(item.asString().size() / 64) : 0));
            // All checks come before push_back, so a refused item leaves the list as it was and no
            // cycle is ever stored. The address passed must be that of the array itself, since
            // DepthWalk identifies lists by it.
            checkNestingInto(renderer, &items, item);
            items.push_back(std::move(item));
            // Returns none, like Python's append, so the call is useful only for its effect.
            return Value(nullptr);
        }
        if (name == "index") {
            const Value item = args.get(0, "value");
            const Array& items = subject.asArray();
            for (size_t i = 0; i < items.size(); ++i) {
                if (equal(items[i], item)) return Value(int64_t(i));
            }
            // A missing item is an error here, as in Python's list.index, while find on a text
            // returns -1.
            throw RenderError("value not in list");
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace qx::jinja
