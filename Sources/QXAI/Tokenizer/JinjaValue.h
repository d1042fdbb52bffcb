// Values of the chat-template language: the Python-like data a template sees (None, booleans,
// integers, floats, texts, lists, dicts kept in insertion order), plus undefined, namespace()
// objects and callables (macros and built-in functions). Lists, dicts and namespaces are
// shared by reference, as in Python.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qx::jinja {

struct Value;
using Array = std::vector<Value>;
// Insertion-ordered, like a Python dict; templates hold small dicts, so lookup is linear.
struct Object {
    std::vector<std::pair<std::string, Value>> items;
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    void set(std::string key, Value value);
};
struct Arguments;
struct Callable {
    std::string name;
    std::function<Value(Arguments&)> call;
};
struct Undefined {
    bool operator==(const Undefined&) const = default;
};
struct Namespace {
    std::shared_ptr<Object> attributes;
};

struct Value {
    std::variant<Undefined, std::nullptr_t, bool, int64_t, double, std::string, std::shared_ptr<Array>,
                 std::shared_ptr<Object>, Namespace, std::shared_ptr<Callable>>
        data;

    Value() = default;
    Value(std::nullptr_t) : data(nullptr) {}
    Value(bool b) : data(b) {}
    Value(int64_t i) : data(i) {}
    Value(int i) : data(int64_t(i)) {}
    Value(size_t i) : data(int64_t(i)) {}
    Value(double d) : data(d) {}
    Value(std::string s) : data(std::move(s)) {}
    Value(const char* s) : data(std::string(s)) {}
    Value(std::shared_ptr<Array> a) : data(std::move(a)) {}
    Value(std::shared_ptr<Object> o) : data(std::move(o)) {}
    Value(Namespace n) : data(std::move(n)) {}
    Value(std::shared_ptr<Callable> c) : data(std::move(c)) {}

    static Value array(Array items = {}) { return Value(std::make_shared<Array>(std::move(items))); }
    static Value object() { return Value(std::make_shared<Object>()); }

    bool isUndefined() const { return std::holds_alternative<Undefined>(data); }
    bool isNone() const { return std::holds_alternative<std::nullptr_t>(data); }
    bool isBool() const { return std::holds_alternative<bool>(data); }
    bool isInt() const { return std::holds_alternative<int64_t>(data); }
    bool isFloat() const { return std::holds_alternative<double>(data); }
    bool isNumber() const { return isInt() || isFloat(); }
    bool isString() const { return std::holds_alternative<std::string>(data); }
    bool isArray() const { return std::holds_alternative<std::shared_ptr<Array>>(data); }
    bool isObject() const { return std::holds_alternative<std::shared_ptr<Object>>(data); }
    bool isNamespace() const { return std::holds_alternative<Namespace>(data); }
    bool isCallable() const { return std::holds_alternative<std::shared_ptr<Callable>>(data); }

    // A value of another type is the template's error (a filter given the wrong argument, ...):
    // these throw RenderError, never abort.
    bool asBool() const { return held<bool>("a boolean"); }
    int64_t asInt() const { return held<int64_t>("an integer"); }
    double asNumber() const { return isInt() ? double(asInt()) : held<double>("a number"); }
    const std::string& asString() const { return held<std::string>("a text"); }
    Array& asArray() const { return *held<std::shared_ptr<Array>>("a list"); }
    Object& asObject() const { return *held<std::shared_ptr<Object>>("a dict"); }
    Object& asNamespace() const { return *held<Namespace>("a namespace").attributes; }
    Callable& asCallable() const { return *held<std::shared_ptr<Callable>>("a callable"); }

    // Python truth: None, False, 0, "", empty containers and undefined are false.
    bool truthy() const;
    // Python's str(): None, True, 1.0, ['a', 1], {'k': 'v'}; undefined prints as "".
    std::string str() const;
    // Python's repr() (texts quoted).
    std::string repr() const;
    std::string typeName() const;

private:
    template <typename T>
    const T& held(const char* wanted) const {
        if (const T* v = std::get_if<T>(&data)) return *v;
        wrongType(wanted);
    }
    [[noreturn]] void wrongType(const char* wanted) const;
};

struct Arguments {
    std::vector<Value> positional;
    std::vector<std::pair<std::string, Value>> named;
    // The argument at `index`, else the one named `name`, else `fallback`.
    Value get(size_t index, std::string_view name, Value fallback = {}) const;
};

bool equal(const Value& a, const Value& b);

// json.dumps(value, ensure_ascii=False) with Python's separators, or its indent layout.
std::string toJson(const Value& value, int indent, int depth = 0);

// Converts JSON handed in by the caller; refuses nesting deeper than `maxDepth`.
Value fromJson(const nlohmann::json& j, int maxDepth = 256);

}  // namespace qx::jinja
