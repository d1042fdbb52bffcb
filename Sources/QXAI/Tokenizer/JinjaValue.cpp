/*
 * Gives template values their Python-like behaviour: truth, equality, printing, and conversion
 * from and to JSON. fromJson turns the caller's JSON into a tree of values, equal compares two
 * trees, and repr and toJson print one, all by recursing into lists and dicts. The branch taken
 * depends on the alternative held in a value's data. Results that grow past maxOutputBytes,
 * nesting beyond the JSON depth limits and values of the wrong type leave as a RenderError.
 */
#include "QXAI/Tokenizer/JinjaValue.h"

#include "QXAI/Tokenizer/Jinja.h"

#include <charconv>
#include <cmath>

namespace qx::jinja {

// Returns a pointer into items, or null when the key is absent. Appending to items may move its
// entries, so the pointer must not be kept across a set() that adds a key.
const Value* Object::find(std::string_view key) const {
    for (const auto& [k, v] : items) {
        if (k == key) return &v;
    }
    return nullptr;
}

Value* Object::find(std::string_view key) {
    for (auto& [k, v] : items) {
        if (k == key) return &v;
    }
    return nullptr;
}

// Replacing a value keeps the key's original position, as a Python dict does: setting a, b, then a
// again leaves the order a, b. Going through find first is also what keeps keys unique, which
// equal relies on.
void Object::set(std::string key, Value value) {
    if (Value* existing = find(key))
        *existing = std::move(value);
    else
        items.emplace_back(std::move(key), std::move(value));
}

// A positional argument wins over a named one with the same meaning. The result is a copy of the
// Value, but a list or dict inside it is still shared with the caller.
Value Arguments::get(size_t index, std::string_view name, Value fallback) const {
    if (index < positional.size()) return positional[index];
    for (const auto& [k, v] : named) {
        if (k == name) return v;
    }
    return fallback;
}

// The else branch covers namespaces and callables, which count as true even when a namespace has
// no attributes. NaN is true as well, since it compares unequal to 0.
bool Value::truthy() const {
    return std::visit(
        [](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Undefined> || std::is_same_v<T, std::nullptr_t>)
                return false;
            else if constexpr (std::is_same_v<T, bool>)
                return v;
            else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, double>)
                return v != 0;
            else if constexpr (std::is_same_v<T, std::string>)
                return !v.empty();
            else if constexpr (std::is_same_v<T, std::shared_ptr<Array>>)
                return !v->empty();
            else if constexpr (std::is_same_v<T, std::shared_ptr<Object>>)
                return !v->items.empty();
            else
                return true;
        },
        data);
}

namespace {

// to_chars writes the shortest text that reads back as the same double, so 2.0 comes out as "2".
// The suffix turns that into "2.0" and keeps it distinct from an integer; "0.5" and "1e+20"
// already show they are floats and stay as they are.
std::string floatText(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    std::string s(buffer, end);
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

std::string pyQuoted(const std::string& s) {
    // Python prefers single quotes unless the text holds one and no double quote.
    const char quote = (s.find('\'') != std::string::npos && s.find('"') == std::string::npos) ? '"' : '\'';
    std::string out(1, quote);
    for (char c : s) {
        if (c == quote || c == '\\')
            out += '\\', out += c;
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    out += quote;
    return out;
}

void appendJsonString(std::string& out, const std::string& s) {
    out += '"';
    // The bytes are read as unsigned so that those of a multi-byte UTF-8 character, 0x80 and up,
    // pass through unchanged. As signed chars they could be negative and would fall into the
    // control-character branch below.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out += char(c);
                }
        }
    }
    out += '"';
}

}  // namespace

// Only a text at the top level prints bare. Inside a list or dict it goes through repr and is
// quoted, so 'a' prints as a but ['a'] prints as ['a'].
std::string Value::str() const {
    if (isUndefined()) return {};
    if (isString()) return asString();
    return repr();
}

std::string Value::repr() const {
    return std::visit(
        [this](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Undefined>)
                return "";
            else if constexpr (std::is_same_v<T, std::nullptr_t>)
                return "None";
            else if constexpr (std::is_same_v<T, bool>)
                return v ? "True" : "False";
            else if constexpr (std::is_same_v<T, int64_t>)
                return std::to_string(v);
            else if constexpr (std::is_same_v<T, double>)
                return floatText(v);
            else if constexpr (std::is_same_v<T, std::string>)
                return pyQuoted(v);
            else if constexpr (std::is_same_v<T, std::shared_ptr<Array>>) {
                std::string out = "[";
                for (size_t i = 0; i < v->size(); ++i) {
                    if (i) out += ", ";
                    out += (*v)[i].repr();
                    // Checked after each element rather than at the end, so a huge list stops soon
                    // after crossing the limit. Nested containers apply the same check to their
                    // own text.
                    if (out.size() > maxOutputBytes) throw RenderError("value too large to print");
                }
                return out + "]";
            } else if constexpr (std::is_same_v<T, std::shared_ptr<Object>>) {
                std::string out = "{";
                for (size_t i = 0; i < v->items.size(); ++i) {
                    if (i) out += ", ";
                    out += pyQuoted(v->items[i].first) + ": " + v->items[i].second.repr();
                    if (out.size() > maxOutputBytes) throw RenderError("value too large to print");
                }
                return out + "}";
            } else if constexpr (std::is_same_v<T, Namespace>)
                return "<Namespace>";
            else
                return "<function " + v->name + ">";
            (void)this;
        },
        data);
}

// Does not return, which is why held() can end with this call and no return statement.
void Value::wrongType(const char* wanted) const {
    throw RenderError(std::string("expected ") + wanted + ", not " + typeName());
}

std::string Value::typeName() const {
    // Indexed by the variant's position, so the names must stay in the order of the alternatives
    // in Value::data. An alternative added or moved there needs the same change here.
    static const char* names[] = {"undefined", "none", "boolean", "integer",   "float",
                                  "string",    "list", "dict",    "namespace", "function"};
    return names[data.index()];
}

bool equal(const Value& a, const Value& b) {
    if (a.isNumber() && b.isNumber()) {
        // Two integers are compared as integers because a double cannot tell large neighbours
        // apart: 9007199254740993 and 9007199254740992 would become the same number.
        if (a.isInt() && b.isInt()) return a.asInt() == b.asInt();
        return a.asNumber() == b.asNumber();
    }
    // Python: True == 1; keep booleans apart from numbers only when both are not numbers.
    if (a.isBool() && b.isNumber()) return double(a.asBool()) == b.asNumber();
    if (b.isBool() && a.isNumber()) return double(b.asBool()) == a.asNumber();
    // The pairs that may be equal across types, integer with float and boolean with number, are
    // settled above. From here on a different alternative means unequal, and the accessors below
    // can read b as the type of a.
    if (a.data.index() != b.data.index()) return false;
    if (a.isString()) return a.asString() == b.asString();
    if (a.isBool()) return a.asBool() == b.asBool();
    if (a.isNone() || a.isUndefined()) return true;
    if (a.isArray()) {
        const Array &x = a.asArray(), &y = b.asArray();
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i) {
            if (!equal(x[i], y[i])) return false;
        }
        return true;
    }
    if (a.isObject()) {
        const Object &x = a.asObject(), &y = b.asObject();
        if (x.items.size() != y.items.size()) return false;
        // Equal sizes and unique keys make one direction enough: if each key of x is in y, y has
        // no others. Order does not matter, so {'a': 1, 'b': 2} equals {'b': 2, 'a': 1}.
        for (const auto& [k, v] : x.items) {
            const Value* other = y.find(k);
            if (!other || !equal(v, *other)) return false;
        }
        return true;
    }
    // Namespaces and callables compare by identity: two namespaces are equal when they share one
    // attributes object, not when their contents match.
    if (a.isNamespace()) return std::get<Namespace>(a.data).attributes == std::get<Namespace>(b.data).attributes;
    return &a.asCallable() == &b.asCallable();
}

// The depth argument counts the containers around the value; it sets the indentation and bounds
// the recursion. Outside callers start at 0.
std::string toJson(const Value& value, int indent, int depth) {
    if (depth > 256) throw RenderError("tojson: value nested too deeply");
    // Items sit one level deeper than the bracket that closes them. With indent 2 at depth 0,
    // newline adds two spaces and closing adds none; at depth 1 they add four and two. With indent
    // 0 or less both are empty and the output stays on one line.
    const std::string newline = indent > 0 ? "\n" + std::string(size_t(indent) * (depth + 1), ' ') : "";
    const std::string closing = indent > 0 ? "\n" + std::string(size_t(indent) * depth, ' ') : "";
    // The indented layout drops the space after the comma because a line break follows it.
    const char* separator = indent > 0 ? "," : ", ";
    std::string out;
    if (value.isUndefined() || value.isNone()) return "null";
    if (value.isBool()) return value.asBool() ? "true" : "false";
    if (value.isInt()) return std::to_string(value.asInt());
    if (value.isFloat()) {
        const double d = std::get<double>(value.data);
        // These spellings follow Python's json.dumps; strict JSON has no form for them.
        if (std::isnan(d)) return "NaN";
        if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
        return floatText(d);
    }
    if (value.isString()) {
        appendJsonString(out, value.asString());
        return out;
    }
    if (value.isArray()) {
        const Array& items = value.asArray();
        // Returning early keeps an empty list as [] in the indented layout too, instead of
        // splitting the brackets over two lines.
        if (items.empty()) return "[]";
        out = "[";
        for (size_t i = 0; i < items.size(); ++i) {
            if (i) out += separator;
            out += newline + toJson(items[i], indent, depth + 1);
            if (out.size() > maxOutputBytes) throw RenderError("tojson: value too large");
        }
        return out + closing + "]";
    }
    if (value.isObject() || value.isNamespace()) {
        // A namespace is written as a dict of its attributes.
        const Object& object = value.isObject() ? value.asObject() : value.asNamespace();
        if (object.items.empty()) return "{}";
        out = "{";
        for (size_t i = 0; i < object.items.size(); ++i) {
            if (i) out += separator;
            out += newline;
            appendJsonString(out, object.items[i].first);
            out += ": " + toJson(object.items[i].second, indent, depth + 1);
            if (out.size() > maxOutputBytes) throw RenderError("tojson: value too large");
        }
        return out + closing + "}";
    }
    throw RenderError("tojson: a function cannot be written as JSON");
}

// The allowance shrinks by one per level and may reach 0 but not go below. With maxDepth 1, [1] is
// accepted, while [[1]] throws at the inner number, which is reached with -1.
Value fromJson(const nlohmann::json& j, int maxDepth) {
    if (maxDepth < 0) throw RenderError("template variables nested too deeply");
    switch (j.type()) {
        case nlohmann::json::value_t::null: return Value(nullptr);
        case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
        case nlohmann::json::value_t::number_integer: return Value(j.get<int64_t>());
        case nlohmann::json::value_t::number_unsigned: return Value(int64_t(j.get<uint64_t>()));
        case nlohmann::json::value_t::number_float: return Value(j.get<double>());
        case nlohmann::json::value_t::string: return Value(j.get<std::string>());
        case nlohmann::json::value_t::array: {
            Array items;
            items.reserve(j.size());
            for (const auto& item : j) items.push_back(fromJson(item, maxDepth - 1));
            return Value::array(std::move(items));
        }
        case nlohmann::json::value_t::object: {
            auto object = std::make_shared<Object>();
            // Keys in a JSON object are already unique, so entries are appended directly and the
            // linear search in set() is avoided.
            for (auto it = j.begin(); it != j.end(); ++it)
                object->items.emplace_back(it.key(), fromJson(it.value(), maxDepth - 1));
            return Value(object);
        }
        // Kinds with no template counterpart, such as binary data, become undefined.
        default: return Value();
    }
}

}  // namespace qx::jinja
