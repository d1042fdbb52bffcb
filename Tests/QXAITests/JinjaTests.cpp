/*
 * Drives the template engine as its callers would: a source string is parsed, the result is
 * rendered against JSON variables, and the text or the error comes back as one string. The tests
 * are tables of source and expected text, run through that single path. The first table covers the
 * language that chat templates need and compares whole outputs. The other two feed it broken or
 * runaway templates and look for a part of the message, since errors must come back as values and
 * work must stay bounded.
 */
#include "QXAI/Tokenizer/Jinja.h"

#include <gtest/gtest.h>

namespace {

// Folds both outcomes into one string so a table can hold outputs and errors alike. A failed parse
// is marked "PARSE ERROR: " and a failed render "ERROR: ", so a search for "ERROR" matches either
// stage, while an exact comparison with a normal output fails for both.
std::string render(const std::string& source, const nlohmann::json& variables = nlohmann::json::object()) {
    auto parsed = qx::jinja::Template::parse(source);
    if (!parsed) return "PARSE ERROR: " + parsed.error().message;
    auto out = (*parsed)->render(variables);
    if (!out) return "ERROR: " + out.error().message;
    return *out;
}

// Shared variables for the tables. The keys of "obj" are written b first, but nlohmann::json keeps
// object keys sorted, so loops, keys() and tojson give a before b. The quote and the two-byte
// letter in "a" exercise escaping and counting by character, and 7 is odd so that floor and true
// division give different results.
const nlohmann::json chat = {
    {"messages", nlohmann::json::array({{{"role", "system"}, {"content", "S"}},
                                        {{"role", "user"}, {"content", "Ciao"}},
                                        {{"role", "assistant"}, {"content", "Salve"}}})},
    {"n", 7},
    {"text", "  hello world \n"},
    {"obj", {{"b", 1}, {"a", "è\"x"}}},
};

TEST(Jinja, RendersWhatChatTemplatesUse) {
    struct Case {
        const char* source;
        const char* expected;
    };
    // Arithmetic and printing follow Python. With n = 7, n // 2 is 3 but -n // 2 is -4, because
    // floor division rounds down and not towards zero, and n / 2 is 3.5. Values print as True and
    // None with single quotes, while tojson writes true, null and double quotes. In the range(10)
    // loop, 0 is printed, 1 is skipped by continue, 2 is printed and 3 breaks, which gives "02".
    const Case cases[] = {
        // Whitespace control, trim_blocks and lstrip_blocks.
        {"a  {{- 'b' -}}  c", "abc"},
        {"{% if true %}\nx\n{% endif %}\ny", "x\ny"},
        {"  {% if true %}x{% endif %}", "x"},
        {"a {% if true %}x{% endif %}", "a x"},
        {"  {%+ if true %}x{% endif %}", "  x"},
        {"{# note #}\nz", "z"},
        {"end\n", "end"},
        // Loops and their variables, filters, else, break and continue.
        {"{% for m in messages %}{{ loop.index0 }}{{ m.role[0] }}{% if not loop.last %},{% endif %}{% endfor %}",
         "0s,1u,2a"},
        {"{% for m in messages if m.role != 'system' %}{{ loop.index }}/{{ loop.length }} {% endfor %}", "1/2 2/2 "},
        {"{% for x in [] %}x{% else %}empty{% endfor %}", "empty"},
        {"{% for i in range(10) %}{% if i == 3 %}{% break %}{% endif %}{% if i == 1 %}{% continue %}{% endif %}{{ i "
         "}}{% endfor %}",
         "02"},
        {"{% for k, v in obj.items() %}{{ k }}={{ v }};{% endfor %}", "a=è\"x;b=1;"},
        {"{% for m in messages[::-1] %}{{ m.role[:1] }}{% endfor %}", "aus"},
        {"{{ messages[1:] | length }} {{ messages[-1].content }} {{ 'abcdef'[1:-1] }} {{ 'abc'[::-1] }}",
         "2 Salve bcde cba"},
        // Scoping: set inside a loop stays there; a namespace carries values out.
        {"{% set x = 1 %}{% for i in [1,2] %}{% set x = i %}{% endfor %}{{ x }}", "1"},
        {"{% set ns = namespace(last=-1, found=false) %}{% for m in messages %}{% if m.role == 'user' %}"
         "{% set ns.last = loop.index0 %}{% set ns.found = true %}{% endif %}{% endfor %}{{ ns.last }} {{ ns.found }}",
         "1 True"},
        {"{% set block %}in{{ 'side' }}{% endset %}[{{ block }}]", "[inside]"},
        // Expressions.
        {"{{ n // 2 }} {{ n % 3 }} {{ -n // 2 }} {{ n / 2 }} {{ 2 ** 3 }} {{ 'a' ~ n }} {{ 'ab' * 2 }}",
         "3 1 -4 3.5 8 a7 abab"},
        {"{{ 'x' if n > 5 else 'y' }}{{ 'z' if n < 5 }}", "x"},
        {"{{ 'ell' in text }} {{ 'role' in messages[0] }} {{ 3 not in [1, 2] }} {{ none is none }}",
         "True True True True"},
        {"{{ [1, 'a', none, true, 1.5] }} {{ {'k': 'v'} }}", "[1, 'a', None, True, 1.5] {'k': 'v'}"},
        {"{{ n is defined }} {{ missing is defined }} {{ missing is not defined }} {{ missing }}|",
         "True False True |"},
        {"{{ text is string }} {{ obj is mapping }} {{ messages is iterable }} {{ n is integer }} {{ n is odd }}",
         "True True True True True"},
        {"{{ enable_thinking is defined and enable_thinking is false }}", "False"},
        // Methods and filters.
        {"[{{ text | trim }}] [{{ text.strip() }}] [{{ text.lstrip() }}] [{{ 'xxaxx'.strip('x') }}]",
         "[hello world] [hello world] [hello world \n] [a]"},
        {"[{{ '\u00a0 x\u3000\n' | trim }}] [{{ 'àxà'.strip('à') }}] [{{ 'è'.strip() }}]", "[x] [x] [è]"},
        {R"({{ '\u00e8\x41\n' }}|{{ '\q' }})", "èA\n|\\q"},
        {"{{ 'a<think>b</think>c'.split('</think>')[-1] }} {{ 'a b  c'.split() | join('-') }}", "c a-b-c"},
        {"{{ 'Hello'.startswith('He') }} {{ 'Hello'.endswith(('x', 'lo')) }} {{ 'Hi'.upper() }} {{ 'Hi'.lower() }}",
         "True True HI hi"},
        {"{{ obj | tojson }}", "{\"a\": \"è\\\"x\", \"b\": 1}"},
        {"{{ [1, {'a': [true, none]}] | tojson(indent=2) }}",
         "[\n  1,\n  {\n    \"a\": [\n      true,\n      null\n    ]\n  }\n]"},
        {"{{ 'line\\nnext' | tojson }}", "\"line\\nnext\""},
        {"{{ missing | default('d') }} {{ '' | default('e', true) }} {{ messages | map(attribute='role') | join(',') "
         "}}",
         "d e system,user,assistant"},
        {"{{ messages | selectattr('role', 'equalto', 'user') | list | length }} {{ [3,1,3] | unique | list }}",
         "1 [3, 1]"},
        {"{{ obj.get('a') }} {{ obj.get('zz', 'no') }} {{ obj.keys() | list }}", "è\"x no ['a', 'b']"},
        {"{{ 'a_b'.replace('_', ' ') }} {{ 'abc' | length }} {{ 'è' | length }} {{ messages | first | tojson }}",
         "a b 3 1 {\"content\": \"S\", \"role\": \"system\"}"},
        // Macros.
        {"{% macro tag(name, open=true) %}<{{ '' if open else '/' }}{{ name }}>{% endmacro %}{{ tag('a') }}{{ tag('a', "
         "open=false) }}",
         "<a></a>"},
        {"{% raw %}{{ not rendered }}{% endraw %}", "{{ not rendered }}"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // source tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(render(c.source, chat), c.expected) << c.source;
}

TEST(Jinja, ErrorsAreValuesWithinBounds) {
    struct Case {
        const char* source;
        const char* messagePart;
    };
    // The sizes are chosen to be hopeless without a limit. Two nested loops of 3000 make 9,000,000
    // inner passes, so steps must be counted across loops and not per loop. Sixteen characters
    // doubled 30 times would be 16 * 2^30, about 17 billion. The last two rows make a list and a
    // namespace hold themselves, which would send a walk over the value round for ever.
    const Case cases[] = {
        {"{{ raise_exception('Conversation roles must alternate') }}", "Conversation roles must alternate"},
        {"{% if x %}", "missing end tag"},
        {"{{ 1 +", "syntax error"},
        {"{% frobnicate %}", "unknown tag"},
        {"{{ x | nosuchfilter }}", "unknown filter"},
        {"{{ nosuchfunction() }}", "not a function"},
        {"{{ 1 / 0 }}", "division by zero"},
        // Unbounded work: steps, recursion, output size and self-holding values all stop.
        {"{% for i in range(100000000) %}{% endfor %}", "step limit"},
        {"{% for i in range(3000) %}{% for j in range(3000) %}{% endfor %}{% endfor %}", "step limit"},
        {"{% macro f(n) %}{{ f(n + 1) }}{% endmacro %}{{ f(0) }}", "nested too deeply"},
        {"{{ 'x' * 100000000 }}", "too large"},
        {"{% set ns = namespace(s='xxxxxxxxxxxxxxxx') %}{% for i in range(30) %}{% set ns.s = ns.s ~ ns.s %}{% endfor "
         "%}",
         "too large"},
        {"{% set l = [] %}{{ l.append(l) }}", "nested too deeply"},
        {"{% set ns = namespace(a=1) %}{% set ns.a = ns %}", "nested too deeply"},
    };
    for (const auto& c : cases) {
        // No variables are passed here, so x in these rows is undefined and the error has to come
        // from the syntax, the tag or the filter name.
        const std::string out = render(c.source);
        // The message is cut to 200 characters because a row that fails its limit check could have
        // produced a very long output.
        EXPECT_NE(out.find(c.messagePart), std::string::npos) << c.source << " gave: " << out.substr(0, 200);
    }
    // Filters and tests given a missing or wrongly typed argument, or applied to the wrong kind
    // of value, fail as the template's error; a filter's documented default still applies.
    const Case badArguments[] = {
        {"{{ text|indent('x') }}", "indent"},
        {"{{ n|round }}", "7.0"},
        {"{{ 'a'|round }}", "round of"},
        {"{{ n is divisibleby }}", "needs an integer"},
        {"{{ n is divisibleby('x') }}", "divisibleby"},
        {"{{ 'a'|replace(1, 'b') }}", "replace"},
        {"{{ [1]|map(2) }}", "map"},
        {"{{ [1]|select(3) }}", "select"},
        {"{{ 'a'.find(1) }}", "find"},
    };
    // This table mixes outcomes: n|round is expected to succeed with "7.0", while the same filter
    // on 'a' must give an error. The substring check serves both.
    for (const auto& c : badArguments) {
        const std::string out = render(c.source, chat);
        EXPECT_NE(out.find(c.messagePart), std::string::npos) << c.source << " gave: " << out.substr(0, 200);
    }
    // With no argument the width is 4 and the first line is left as it is. The text ends in a
    // newline, so the empty last line is what receives the four spaces.
    EXPECT_EQ(render("{{ text|indent }}", chat), "  hello world \n    ");
}

TEST(Jinja, GrowthSharingAndIntegersStayWithinBounds) {
    struct Case {
        const char* source;
        const char* expected;  // the output, or a part of the error
    };
    // Limits must weigh content as well as count. Four doublings of a one-element list give just
    // 16 elements, but each stands for a text of 4,000,000 characters. Sixty rounds of [v, v] nest
    // 61 lists with 2^60 paths through them and must pass, while seventy rounds must be refused,
    // so the depth limit lies between. The smallest 64-bit integer is spelled -9223372036854775807
    // - 1 because its magnitude does not fit as a positive literal; dividing it by -1 overflows,
    // yet its remainder is 0.
    const Case cases[] = {
        // A list doubled in a loop, or a list of large texts doubled, stops like a text would.
        {"{% set ns = namespace(l=[1]) %}{% for i in range(40) %}{% set ns.l = ns.l + ns.l %}{% endfor %}", "ERROR"},
        {"{% set ns = namespace(l=['x' * 4000000]) %}{% for i in range(4) %}{% set ns.l = ns.l + ns.l %}{% endfor %}",
         "list too large"},
        {"{% set s = 'x' * 8000000 %}{% set l = [] %}{% for i in range(100) %}{{ l.append(s) }}{% endfor %}",
         "step limit"},
        // A value reaching one list by many paths is walked once per list, not once per path.
        {"{% set ns = namespace(v=[]) %}{% for i in range(60) %}{% set ns.v = [ns.v, ns.v] %}{% endfor %}ok", "ok"},
        {"{% set ns = namespace(v=[]) %}{% for i in range(60) %}{% set ns.w = [ns.v, ns.v] %}{% set ns.v = ns.w "
         "%}{% endfor %}{{ ns.v|length }}",
         "2"},
        {"{% set ns = namespace(v=[]) %}{% for i in range(70) %}{% set ns.v = [ns.v, ns.v] %}{% endfor %}",
         "nested too deeply"},
        {"{% set l = [] %}{% set m = [l, l] %}{{ l.append(m) }}", "nested too deeply"},
        {"{% set ns = namespace(a=1) %}{% set ns.a = 2 %}{% set ns.b = [ns] %}", "nested too deeply"},
        // Integers that leave 64 bits are the template's error, not undefined behaviour.
        {"{{ 9223372036854775807 + 1 }}", "integer too large"},
        {"{{ -9223372036854775807 - 2 }}", "integer too large"},
        {"{{ 4611686018427387904 * 2 }}", "integer too large"},
        {"{{ -(-9223372036854775807 - 1) }}", "integer too large"},
        {"{{ (-9223372036854775807 - 1) // -1 }}", "integer too large"},
        {"{{ (-9223372036854775807 - 1)|abs }}", "integer too large"},
        {"{{ (10.0 ** 300)|int }}", "out of range"},
        {"{{ range(9223372036854775806, 9223372036854775807, 10)|list }}", "[9223372036854775806]"},
        {"{{ range(-9223372036854775807 - 1, 9223372036854775807) }}", "step limit"},
        {"{{ range(3, 0, -9223372036854775807 - 1)|list }}", "[3]"},
        {"{{ [1, 2, 3][1::9223372036854775807] }}", "[2]"},
        {"{{ 9223372036854775806 + 1 }} {{ (-9223372036854775807 - 1) % -1 }}", "9223372036854775807 0"},
    };
    for (const auto& c : cases) {
        const std::string out = render(c.source);
        EXPECT_NE(out.find(c.expected), std::string::npos) << c.source << " gave: " << out.substr(0, 200);
    }
    // Here the nesting is in the source and not in a value, so a recursive parser needs its own
    // bound to keep from exhausting the stack.
    std::string deep(5000, '(');
    EXPECT_NE(render("{{ " + deep + "1" + std::string(5000, ')') + " }}").find("nested too deeply"), std::string::npos);
    std::string blocks;
    // The 500 blocks are never closed. The depth error must therefore be raised on the way in,
    // before the parser reaches the end and could complain of a missing end tag.
    for (int i = 0; i < 500; ++i) blocks += "{% if true %}";
    EXPECT_NE(render(blocks).find("nested too deeply"), std::string::npos);
}

}  // namespace
