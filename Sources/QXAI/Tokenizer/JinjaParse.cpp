// Lexer and recursive-descent parser of the template language. Expression precedence follows
// Jinja: conditional, or, and, not, comparisons, + -, ~, * / // %, **, unary, then postfix
// (attribute, item, slice, call) with filters and tests.
#include "QXAI/Tokenizer/Jinja.h"
#include "QXAI/Tokenizer/JinjaAst.h"
#include "QXAI/Tokenizer/Utf8.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace qx::jinja {
namespace {

// Turns template source into a tree of Node objects in two passes. The Lexer cuts the source into
// tokens and settles all whitespace trimming while doing so; the Parser then walks the finished
// list and builds the nodes. The Parser keeps one position and one nesting depth that all its
// methods share, and it looks ahead without consuming. Expression methods call one another from
// the loosest binding to the tightest. A node's meaning depends on the order of its children, with
// null standing for an omitted part, so whoever reads the tree relies on the layouts built here.
struct Token {
    enum class Type { text, varBegin, varEnd, blockBegin, blockEnd, name, string, integer, floating, op, end };
    Type type;
    std::string text;
    int line;
};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Works on a view of the source, which must outlive the lexer; the tokens own copies of their
// text. An instance is good for one run(), since run() moves the token list out.
class Lexer {
public:
    explicit Lexer(std::string_view source) : src_(source) {
        // Jinja drops one trailing newline of the template (keep_trailing_newline off).
        if (!src_.empty() && src_.back() == '\n') src_.remove_suffix(1);
        // Runs after the final newline is dropped, so that newline is not recorded. Offsets are
        // stored in ascending order, which the binary search in lineAt() needs.
        for (size_t i = 0; i < src_.size(); ++i) {
            if (src_[i] == '\n') newlines_.push_back(i);
        }
    }

    // A round handles the literal text up to the next tag and then the tag itself. Trimming needs
    // both neighbours of a text: the two flags carry what the tag on the left asked for, and the
    // marker of the tag on the right is read before the text is emitted.
    std::vector<Token> run() {
        size_t pos = 0;
        bool stripLeading = false;  // the previous tag ended with "-"
        bool trimNewline = false;   // the previous tag was a block or comment (trim_blocks)
        // The bound includes size() because a tag may end exactly at the end of the source. The
        // round then finds no tag and an empty text, emits nothing and leaves through the break,
        // as an empty template does.
        while (pos <= src_.size()) {
            size_t tag = findTag(pos);
            size_t textStart = pos;
            std::string text(src_.substr(pos, (tag == std::string_view::npos ? src_.size() : tag) - pos));
            // A "-" on the previous tag removes all leading whitespace, newlines included, so it
            // takes precedence over the rule that drops a single newline after a block or comment.
            // textStart follows what is removed, as the line start check below looks at the source
            // just before it.
            if (stripLeading) {
                size_t k = 0;
                while (k < text.size() && isSpace(text[k])) ++k;
                text.erase(0, k);
                textStart += k;
            } else if (trimNewline) {
                if (text.compare(0, 1, "\n") == 0)
                    text.erase(0, 1), textStart += 1;
                else if (text.compare(0, 2, "\r\n") == 0)
                    text.erase(0, 2), textStart += 2;
            }
            if (tag == std::string_view::npos) {
                emitText(std::move(text), pos);
                break;
            }
            const char kind = src_[tag + 1];
            const char marker = tag + 2 < src_.size() ? src_[tag + 2] : '\0';
            if (marker == '-') {
                while (!text.empty() && isSpace(text.back())) text.pop_back();
            } else if ((kind == '%' || kind == '#') && marker != '+') {
                // lstrip_blocks: spaces and tabs from the start of the line up to the tag go.
                size_t k = text.size();
                while (k > 0 && (text[k - 1] == ' ' || text[k - 1] == '\t')) --k;
                // When the blanks reach back to the start of the text, the character before it in
                // the source decides. In "{% if a %}\n  {% if b %}" the newline was already
                // trimmed, textStart is just past it, and the two spaces go. In "{{ a }} {% if b
                // %}" the character before is "}", so the space stays.
                const bool lineStart = k > 0 ? text[k - 1] == '\n' : (textStart == 0 || src_[textStart - 1] == '\n');
                if (lineStart) text.erase(k);
            }
            emitText(std::move(text), pos);
            // The sign right after the opener belongs to the tag and is skipped here, so in
            // "{{-1}}" the "-" asks for trimming and the expression is 1. A minus operator needs a
            // space before it: "{{ -1}}".
            size_t inner = tag + 2 + ((marker == '-' || marker == '+') ? 1 : 0);
            if (kind == '#') {
                const size_t close = src_.find("#}", inner);
                if (close == std::string_view::npos) throw error("unclosed comment", tag);
                // The test close > inner keeps one dash from counting twice. In "{#-#}" the dash
                // is the opening marker, inner and close are both 3, and the text that follows is
                // not stripped.
                stripLeading = close > inner && src_[close - 1] == '-';
                trimNewline = true;
                pos = close + 2;
                continue;
            }
            // Must come before a blockBegin token is pushed: a raw section becomes plain text here
            // and the parser has no statement for it.
            if (kind == '%' && isRawStart(inner)) {
                pos = lexRaw(inner, tag);
                stripLeading = false;
                trimNewline = true;
                continue;
            }
            tokens_.push_back({kind == '{' ? Token::Type::varBegin : Token::Type::blockBegin, "", lineAt(tag)});
            // Sets stripLeading by how the tag closed, for the text of the next round.
            pos = lexInside(inner, kind == '{' ? "}}" : "%}", stripLeading);
            tokens_.push_back({kind == '{' ? Token::Type::varEnd : Token::Type::blockEnd, "", lineAt(pos)});
            trimNewline = kind == '%';
        }
        // The parser's peek() and next() stop at this token, so the list is never empty and has
        // this one last.
        tokens_.push_back({Token::Type::end, "", lineAt(src_.size())});
        return std::move(tokens_);
    }

private:
    RenderError error(const std::string& what, size_t at) const {
        return RenderError("template syntax error at line " + std::to_string(lineAt(at)) + ": " + what);
    }

    int lineAt(size_t at) const {
        return 1 + int(std::lower_bound(newlines_.begin(), newlines_.end(), at) - newlines_.begin());
    }

    // A brace that is not followed by "{", "%" or "#" is ordinary text, so JSON such as {"a": 1}
    // in a template passes through. The search moves on by one character, which lets the second
    // brace of a pair begin a tag if the first does not.
    size_t findTag(size_t from) const {
        for (size_t at = src_.find('{', from); at != std::string_view::npos; at = src_.find('{', at + 1)) {
            if (at + 1 < src_.size() && (src_[at + 1] == '{' || src_[at + 1] == '%' || src_[at + 1] == '#')) return at;
        }
        return std::string_view::npos;
    }

    // Drops empty texts, so trimming a gap to nothing leaves no token between two tags. The offset
    // passed in is where the text began before trimming, and that gives the line.
    void emitText(std::string text, size_t at) {
        if (!text.empty()) tokens_.push_back({Token::Type::text, std::move(text), lineAt(at)});
    }

    // Looks at the character after the word too, so that a tag whose name merely begins with
    // "raw", such as "rawdata", is left to the parser.
    bool isRawStart(size_t inner) const {
        size_t k = inner;
        while (k < src_.size() && isSpace(src_[k])) ++k;
        return src_.compare(k, 3, "raw") == 0 && k + 3 < src_.size() &&
               (isSpace(src_[k + 3]) || src_[k + 3] == '%' || src_[k + 3] == '-');
    }

    // {% raw %} ... {% endraw %}: the text in between is kept as it stands.
    size_t lexRaw(size_t inner, size_t tag) {
        const size_t open = src_.find("%}", inner);
        if (open == std::string_view::npos) throw error("unclosed raw tag", tag);
        size_t body = open + 2;
        // Nothing inside the body is lexed, so "{{ x }}" or "{% if %}" there needs no matching
        // end. The scan stops at the first block tag whose name begins with "endraw", after an
        // optional "-" or "+" and spaces, and returns the offset behind it.
        for (size_t at = src_.find("{%", body); at != std::string_view::npos; at = src_.find("{%", at + 2)) {
            size_t k = at + 2;
            if (k < src_.size() && (src_[k] == '-' || src_[k] == '+')) ++k;
            while (k < src_.size() && isSpace(src_[k])) ++k;
            if (src_.compare(k, 6, "endraw") == 0) {
                const size_t close = src_.find("%}", k);
                if (close == std::string_view::npos) break;
                emitText(std::string(src_.substr(body, at - body)), body);
                return close + 2;
            }
        }
        throw error("raw without endraw", tag);
    }

    // Lexes the inside of one tag, appends its tokens and returns the offset just behind the
    // closer. Running out of source before the closer is an error, so a returned offset is at most
    // the source's size.
    size_t lexInside(size_t pos, const char* closer, bool& stripLeading) {
        // Counts open dict braces, since the end of nested dicts looks like a closer. In "{{ {'a':
        // {}} }}" the count is 2 at the first "}}", so both braces become operators; it is back to
        // 0 at the last "}}", which ends the tag.
        int braces = 0;
        while (true) {
            while (pos < src_.size() && isSpace(src_[pos])) ++pos;
            if (pos >= src_.size()) throw error(std::string("missing ") + closer, pos);
            const char c = src_[pos];
            // Has to be tested before operators, or the dash of "-}}" would become a minus with no
            // operand. A dash not followed by the closer falls through and is lexed as an
            // operator.
            if (c == '-' && src_.compare(pos + 1, 2, closer) == 0 && braces == 0) {
                stripLeading = true;
                return pos + 3;
            }
            if (src_.compare(pos, 2, closer) == 0 && braces == 0) {
                stripLeading = false;
                return pos + 2;
            }
            // Taken before the token is read, so a string that spans lines carries the line it
            // starts on.
            const int line = lineAt(pos);
            if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
                size_t end = pos;
                while (end < src_.size() && (std::isalnum(static_cast<unsigned char>(src_[end])) || src_[end] == '_'))
                    ++end;
                tokens_.push_back({Token::Type::name, std::string(src_.substr(pos, end - pos)), line});
                pos = end;
            } else if (std::isdigit(static_cast<unsigned char>(c))) {
                size_t end = pos;
                bool floating = false;
                while (end < src_.size() && (std::isdigit(static_cast<unsigned char>(src_[end])) || src_[end] == '_'))
                    ++end;
                // The dot belongs to the number if a digit follows. "1.5" is one floating token,
                // while "1.x" gives the integer 1, a "." operator and a name.
                if (end + 1 < src_.size() && src_[end] == '.' &&
                    std::isdigit(static_cast<unsigned char>(src_[end + 1]))) {
                    floating = true;
                    ++end;
                    while (end < src_.size() && std::isdigit(static_cast<unsigned char>(src_[end]))) ++end;
                }
                std::string digits;
                // Underscores group digits and are removed, as std::stoll and std::stod would stop
                // at them: "1_000" becomes "1000".
                for (size_t k = pos; k < end; ++k)
                    if (src_[k] != '_') digits += src_[k];
                tokens_.push_back({floating ? Token::Type::floating : Token::Type::integer, digits, line});
                pos = end;
            } else if (c == '\'' || c == '"') {
                std::string value;
                size_t k = pos + 1;
                for (;; ++k) {
                    if (k >= src_.size()) throw error("unclosed string", pos);
                    if (src_[k] == c) break;
                    if (src_[k] == '\\' && k + 1 < src_.size()) {
                        const char e = src_[++k];
                        switch (e) {
                            case 'n': value += '\n'; break;
                            case 't': value += '\t'; break;
                            case 'r': value += '\r'; break;
                            case '\\': value += '\\'; break;
                            case '\'': value += '\''; break;
                            case '"': value += '"'; break;
                            case 'u':
                            case 'x': {
                                // \uXXXX and \xXX as in Python string literals.
                                const size_t digits = e == 'u' ? 4 : 2;
                                char32_t code = 0;
                                size_t d = 0;
                                // Counts the hex digits in d without moving k, so that an
                                // incomplete escape can still be put back as text.
                                for (; d < digits && k + 1 + d < src_.size() &&
                                       std::isxdigit(static_cast<unsigned char>(src_[k + 1 + d]));
                                     ++d) {
                                    const char h = src_[k + 1 + d];
                                    code = code * 16 + char32_t(std::isdigit(static_cast<unsigned char>(h))
                                                                    ? h - '0'
                                                                    : (std::tolower(h) - 'a' + 10));
                                }
                                if (d < digits) {
                                    value += '\\';
                                    value += e;
                                    break;
                                }
                                // Surrogate values are not characters of their own and have no
                                // valid UTF-8 form, so the replacement character U+FFFD goes in
                                // instead.
                                utf8::append(value, (code >= 0xD800 && code <= 0xDFFF) ? char32_t(0xFFFD) : code);
                                // Leaves k on the last hex digit; the loop's own ++k then steps
                                // past it.
                                k += digits;
                                break;
                            }
                            // An unknown escape keeps its backslash, as in Python: '\d' stays two
                            // characters.
                            default: value += '\\'; value += e;
                        }
                    } else {
                        value += src_[k];
                    }
                }
                tokens_.push_back({Token::Type::string, std::move(value), line});
                pos = k + 1;
            } else {
                static const char* twoChar[] = {"==", "!=", "<=", ">=", "//", "**"};
                std::string op(1, c);
                // Two-character operators win over their first character, so "//" is not two
                // divisions and "**" is not two products. "!" has no meaning alone and is rejected
                // below unless "!=" matched.
                for (const char* t : twoChar) {
                    if (src_.compare(pos, 2, t) == 0) op = t;
                }
                if (op.size() == 1 && !std::strchr("+-*/%~<>=()[]{},.:|", c))
                    throw error(std::string("unexpected character '") + c + "'", pos);
                if (op == "{") ++braces;
                if (op == "}") --braces;
                tokens_.push_back({Token::Type::op, op, line});
                pos += op.size();
            }
        }
    }

    std::string_view src_;
    std::vector<size_t> newlines_;
    std::vector<Token> tokens_;
};

// Recursive descent over a token list that must end with an end token. The list is not changed
// during parsing, so references returned by peek() and next() stay valid while the position moves
// on. Errors are thrown as RenderError and end the parse.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    std::unique_ptr<Node> parseRoot() {
        std::string endTag;
        // With no end tags to look for, the block runs to the end token. A stray "{% endif %}" at
        // the top level is therefore treated as a statement and rejected as an unknown tag.
        auto root = parseBlock({}, endTag);
        if (peek().type != Token::Type::end) throw error("unexpected tag");
        return root;
    }

private:
    using Ptr = std::unique_ptr<Node>;
    using K = Node::Kind;
    using T = Token::Type;

    // Bounds recursion so that deeply nested input raises an error before it can exhaust the
    // stack. Blocks, expressions, "not" and signs share one counter, so the limit applies to their
    // combined nesting. When the constructor throws, the destructor does not run and the count
    // stays raised, but that exception ends the parse.
    struct DepthGuard {
        explicit DepthGuard(int& d) : depth(d) {
            if (++depth > maxParseDepth) throw RenderError("template nested too deeply");
        }
        ~DepthGuard() { --depth; }
        int& depth;
    };

    // Looking past the end yields the end token, which lets callers test the token after next
    // without a bounds check.
    const Token& peek(size_t ahead = 0) const { return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)]; }
    // Stays put on the end token, so a loop that keeps consuming cannot leave the list.
    const Token& next() {
        const Token& t = peek();
        if (pos_ < tokens_.size() - 1) ++pos_;
        return t;
    }
    bool isOp(const char* op, size_t ahead = 0) const { return peek(ahead).type == T::op && peek(ahead).text == op; }
    bool isName(const char* name, size_t ahead = 0) const {
        return peek(ahead).type == T::name && peek(ahead).text == name;
    }
    // Reports the next unread token, which may be the one after the culprit if that was already
    // consumed. Tokens without text, such as tag ends, add no "near" part.
    RenderError error(const std::string& what) const {
        return RenderError("template syntax error at line " + std::to_string(peek().line) + ": " + what +
                           (peek().text.empty() ? "" : " near '" + peek().text.substr(0, 30) + "'"));
    }
    void expectOp(const char* op) {
        if (!isOp(op)) throw error(std::string("expected '") + op + "'");
        next();
    }
    std::string expectName() {
        if (peek().type != T::name) throw error("expected a name");
        return next().text;
    }
    void expectBlockEnd() {
        if (peek().type != T::blockEnd) throw error("expected '%}'");
        next();
    }
    // Stamps the line of the next unread token. Nodes made after their operands, such as binary
    // ones, thus carry the line where the expression goes on.
    Ptr make(K kind) const { return std::make_unique<Node>(kind, peek().line); }

    // Statements up to a {% name %} of `until` (left unread but for its name, returned in endTag).
    Ptr parseBlock(const std::set<std::string>& until, std::string& endTag) {
        // Taken for each nested body, so statements inside statements count towards the limit as
        // expressions do.
        DepthGuard guard(depth_);
        auto block = make(K::block);
        while (true) {
            const Token& t = peek();
            if (t.type == T::end) {
                if (!until.empty()) throw error("missing end tag (" + *until.begin() + ")");
                return block;
            }
            if (t.type == T::text) {
                auto node = make(K::text);
                node->text = next().text;
                block->children.push_back(std::move(node));
            } else if (t.type == T::varBegin) {
                next();
                auto node = make(K::output);
                node->children.push_back(parseExpression());
                if (peek().type != T::varEnd) throw error("expected '}}'");
                next();
                block->children.push_back(std::move(node));
            } else if (t.type == T::blockBegin) {
                // The test needs one token of lookahead, because blockBegin alone does not tell an
                // end tag from a nested statement. The rest of the tag stays unread: after "elif"
                // the caller still has a condition to parse, after the others just the tag's end.
                if (peek(1).type == T::name && until.count(peek(1).text)) {
                    next();
                    endTag = next().text;
                    return block;
                }
                next();
                block->children.push_back(parseStatement());
            } else {
                throw error("unexpected token");
            }
        }
    }

    // Entered with blockBegin already consumed. The branches consume everything up to and
    // including the end of their last tag, so parseBlock() can go straight on to the next token.
    Ptr parseStatement() {
        const std::string keyword = expectName();
        std::string endTag;
        if (keyword == "if") {
            // Children are condition and body in turn, with the else body alone at the end.
            // if/elif/else gives 5 children and if/elif gives 4, so an odd count means there is an
            // else.
            auto node = make(K::ifStmt);
            node->children.push_back(parseExpression());
            expectBlockEnd();
            while (true) {
                // The call overwrites endTag with the name that ended this body, and that name
                // picks the next step.
                node->children.push_back(parseBlock({"elif", "else", "endif"}, endTag));
                if (endTag == "elif") {
                    node->children.push_back(parseExpression());
                    expectBlockEnd();
                } else if (endTag == "else") {
                    expectBlockEnd();
                    node->children.push_back(parseBlock({"endif"}, endTag));
                    expectBlockEnd();
                    return node;
                } else {
                    expectBlockEnd();
                    return node;
                }
            }
        }
        if (keyword == "for") {
            // The children are, in this order, the iterable, the body, the else body and the
            // filter, and there are four of them whatever the source leaves out. The loop
            // variables are in names.
            auto node = make(K::forStmt);
            node->names.push_back(expectName());
            while (isOp(",")) {
                next();
                node->names.push_back(expectName());
            }
            if (!isName("in")) throw error("expected 'in'");
            next();
            node->children.push_back(parseOr());  // a loop filter's "if" must not read as a conditional
            // Written before the body in the source but stored last, so it is held back until both
            // bodies are in place. It stays null when the loop has no filter.
            Ptr filter;
            if (isName("if")) {
                next();
                filter = parseExpression();
            }
            if (isName("recursive")) throw error("recursive loops are not supported");
            expectBlockEnd();
            node->children.push_back(parseBlock({"else", "endfor"}, endTag));
            if (endTag == "else") {
                expectBlockEnd();
                node->children.push_back(parseBlock({"endfor"}, endTag));
            } else {
                // An empty block stands in for a missing else, which keeps the filter at index 3.
                node->children.push_back(make(K::block));
            }
            expectBlockEnd();
            node->children.push_back(std::move(filter));
            return node;
        }
        if (keyword == "set") {
            std::string target = expectName();
            std::string attribute;
            std::vector<std::string> targets{target};
            if (isOp(".")) {
                next();
                attribute = expectName();
            }
            while (isOp(",")) {
                next();
                targets.push_back(expectName());
            }
            // A lone name followed by the tag's end is the block form, "{% set x %}...{% endset
            // %}", whose value comes from the body. An attribute or several targets need "=" and a
            // value.
            if (peek().type == T::blockEnd && attribute.empty() && targets.size() == 1) {
                next();
                auto node = make(K::setBlock);
                node->text = target;
                node->children.push_back(parseBlock({"endset"}, endTag));
                expectBlockEnd();
                return node;
            }
            expectOp("=");
            auto node = make(K::set);
            // Three shapes share this node. "set x = 1" fills text; "set ns.x = 1" puts ns in text
            // and x in text2; "set a, b = 1, 2" fills names with both targets and has a tuple as
            // its value. Empty names therefore mean a single target.
            node->text = target;
            node->text2 = attribute;
            if (targets.size() > 1) node->names = targets;
            node->children.push_back(parseTupleOrExpression());
            expectBlockEnd();
            return node;
        }
        if (keyword == "macro") {
            auto node = make(K::macro);
            node->text = expectName();
            expectOp("(");
            // Kept parallel to names, with null for a parameter that has no default, and moved
            // behind the body at the end. macro m(a, b=2) gives names a and b and the children
            // body, null and 2, so the default of names[i] is children[i + 1].
            std::vector<Ptr> defaults;
            while (!isOp(")")) {
                node->names.push_back(expectName());
                if (isOp("=")) {
                    next();
                    defaults.push_back(parseExpression());
                } else {
                    defaults.push_back(nullptr);
                }
                if (!isOp(",")) break;
                next();
            }
            expectOp(")");
            expectBlockEnd();
            node->children.push_back(parseBlock({"endmacro"}, endTag));
            expectBlockEnd();
            for (auto& d : defaults) node->children.push_back(std::move(d));
            return node;
        }
        if (keyword == "break" || keyword == "continue") {
            auto node = make(keyword == "break" ? K::breakStmt : K::continueStmt);
            expectBlockEnd();
            return node;
        }
        if (keyword == "generation") {
            // Marks the assistant's part for training masks; renders as its body.
            expectBlockEnd();
            // The body block is returned as it is, without a node of its own around it, so the
            // tree keeps no trace of the tag.
            auto body = parseBlock({"endgeneration"}, endTag);
            expectBlockEnd();
            return body;
        }
        throw error("unknown tag '" + keyword + "'");
    }

    // Lets "set" take a tuple without parentheses. A single expression with no comma is returned
    // unwrapped.
    Ptr parseTupleOrExpression() {
        auto first = parseExpression();
        if (!isOp(",")) return first;
        auto tuple = make(K::tuple);
        tuple->children.push_back(std::move(first));
        while (isOp(",")) {
            next();
            tuple->children.push_back(parseExpression());
        }
        return tuple;
    }

    // Children are the value, the condition and the alternative. The alternative recurses into
    // this method, so "a if b else c if d else e" groups as a if b else (c if d else e).
    Ptr parseExpression() {
        DepthGuard guard(depth_);
        auto value = parseOr();
        if (isName("if")) {
            next();
            auto node = make(K::conditional);
            node->children.push_back(std::move(value));
            node->children.push_back(parseOr());
            if (isName("else")) {
                next();
                node->children.push_back(parseExpression());
            } else {
                // No else was written; the null keeps the child count at three.
                node->children.push_back(nullptr);
            }
            return node;
        }
        return value;
    }

    Ptr binary(const std::string& op, Ptr left, Ptr right) {
        auto node = make(K::binary);
        node->text = op;
        node->children.push_back(std::move(left));
        node->children.push_back(std::move(right));
        return node;
    }

    // The pattern of the binary levels below: parse an operand at the next tighter level, then
    // fold further operators into the left side. This groups from the left, so 10 - 4 - 3 becomes
    // (10 - 4) - 3, which is 3.
    Ptr parseOr() {
        auto left = parseAnd();
        while (isName("or")) {
            next();
            left = binary("or", std::move(left), parseAnd());
        }
        return left;
    }
    Ptr parseAnd() {
        auto left = parseNot();
        while (isName("and")) {
            next();
            left = binary("and", std::move(left), parseNot());
        }
        return left;
    }
    // Sits above the comparisons, so "not a == b" negates the whole comparison. The recursion
    // allows "not not a", which is why it takes a depth guard.
    Ptr parseNot() {
        if (isName("not")) {
            DepthGuard guard(depth_);
            next();
            auto node = make(K::unary);
            node->text = "not";
            node->children.push_back(parseNot());
            return node;
        }
        return parseCompare();
    }
    Ptr parseCompare() {
        auto left = parseMath1();
        while (true) {
            std::string op;
            if (peek().type == T::op && (peek().text == "==" || peek().text == "!=" || peek().text == "<" ||
                                         peek().text == ">" || peek().text == "<=" || peek().text == ">=")) {
                op = next().text;
            } else if (isName("in")) {
                // "in" and "not in" are names to the lexer and become operators here. "not" needs
                // a look at the following token, and the pair is stored as the single operator
                // text "notin".
                next();
                op = "in";
            } else if (isName("not") && isName("in", 1)) {
                next();
                next();
                op = "notin";
            } else {
                return left;
            }
            left = binary(op, std::move(left), parseMath1());
        }
    }
    // The operands are whole "~" chains, so 1 + 2 ~ 3 is built as 1 + (2 ~ 3).
    Ptr parseMath1() {
        auto left = parseConcat();
        while (isOp("+") || isOp("-")) {
            const std::string op = next().text;
            left = binary(op, std::move(left), parseConcat());
        }
        return left;
    }
    // Looser than multiplication: 'a' ~ 2 * 3 joins 'a' with 6.
    Ptr parseConcat() {
        auto left = parseMath2();
        while (isOp("~")) {
            next();
            left = binary("~", std::move(left), parseMath2());
        }
        return left;
    }
    Ptr parseMath2() {
        auto left = parsePow();
        while (isOp("*") || isOp("/") || isOp("//") || isOp("%")) {
            const std::string op = next().text;
            left = binary(op, std::move(left), parsePow());
        }
        return left;
    }
    // Groups from the left as well, so 2 ** 3 ** 2 is (2 ** 3) ** 2, which is 64 and not 512.
    // Signs are part of the operand: -2 ** 2 is (-2) ** 2.
    Ptr parsePow() {
        auto left = parseUnary();
        while (isOp("**")) {
            next();
            left = binary("**", std::move(left), parseUnary());
        }
        return left;
    }
    Ptr parseUnary() {
        DepthGuard guard(depth_);
        if (isOp("-") || isOp("+")) {
            auto node = make(K::unary);
            node->text = next().text;
            node->children.push_back(parseUnary());
            return parseFilters(std::move(node));
        }
        // Attributes, items and calls attach to the primary first, then filters and tests. All of
        // them bind tighter than a binary operator, so in "a + b|upper" the filter applies to b
        // alone.
        return parseFilters(parsePostfix(parsePrimary()));
    }

    // Appends arguments to a node that already holds its subject as child 0. Positional values
    // come first and keyword values last, in the order of names, so f(1, 2, k=3) gives the
    // children f, 1, 2, 3 and names holding k. The keyword values are the last names.size()
    // children.
    void parseCallArguments(Node& node) {
        expectOp("(");
        std::vector<Ptr> positional, named;
        while (!isOp(")")) {
            // The lexer makes "==" a token of its own, so f(a == 1) is not mistaken for a keyword
            // argument.
            if (peek().type == T::name && isOp("=", 1)) {
                node.names.push_back(next().text);
                next();
                named.push_back(parseExpression());
            } else {
                if (!named.empty()) throw error("positional argument after a keyword argument");
                positional.push_back(parseExpression());
            }
            if (!isOp(",")) break;
            next();
        }
        expectOp(")");
        for (auto& p : positional) node.children.push_back(std::move(p));
        for (auto& n : named) node.children.push_back(std::move(n));
    }

    // Wraps the subject again for each suffix, so the last suffix is the outermost node:
    // s.strip()[0] is an item of a call of an attribute of s.
    Ptr parsePostfix(Ptr subject) {
        while (true) {
            if (isOp(".")) {
                next();
                auto node = make(K::getAttr);
                // Accepts "x.0" as well as "x.name"; the digits are stored as text in the same
                // field.
                if (peek().type == T::integer)
                    node->text = next().text;
                else
                    node->text = expectName();
                node->children.push_back(std::move(subject));
                subject = std::move(node);
            } else if (isOp("[")) {
                next();
                Ptr start, stop, step;
                bool isSlice = false;
                // A slice may leave out any part, and what is left out stays null. x[1:] gives
                // start 1 with null stop and step; x[::-1] arrives as two ":" tokens and sets just
                // the step. Empty brackets fail here, as "]" starts no expression.
                if (!isOp(":")) start = parseExpression();
                if (isOp(":")) {
                    isSlice = true;
                    next();
                    if (!isOp(":") && !isOp("]")) stop = parseExpression();
                    if (isOp(":")) {
                        next();
                        if (!isOp("]")) step = parseExpression();
                    }
                }
                expectOp("]");
                auto node = make(isSlice ? K::slice : K::getItem);
                node->children.push_back(std::move(subject));
                node->children.push_back(std::move(start));
                if (isSlice) {
                    node->children.push_back(std::move(stop));
                    node->children.push_back(std::move(step));
                }
                subject = std::move(node);
            } else if (isOp("(")) {
                auto node = make(K::call);
                node->children.push_back(std::move(subject));
                parseCallArguments(*node);
                subject = std::move(node);
            } else {
                return subject;
            }
        }
    }

    Ptr parseFilters(Ptr subject) {
        while (true) {
            if (isOp("|")) {
                next();
                auto node = make(K::filter);
                node->text = expectName();
                node->children.push_back(std::move(subject));
                if (isOp("(")) parseCallArguments(*node);
                // Suffixes after a filter apply to its result, so "items|first.name" reads name
                // from the first item.
                subject = parsePostfix(std::move(node));
            } else if (isName("is")) {
                next();
                auto node = make(K::test);
                if (isName("not")) {
                    next();
                    node->negated = true;
                }
                node->text = expectName();
                node->children.push_back(std::move(subject));
                if (isOp("(")) {
                    parseCallArguments(*node);
                } else if (startsOperand()) {
                    node->children.push_back(parsePostfix(parsePrimary()));
                }
                subject = std::move(node);
            } else {
                return subject;
            }
        }
    }

    // A test's single argument without parentheses ("x is sameas none", "n is divisibleby 3").
    bool startsOperand() const {
        const Token& t = peek();
        if (t.type == T::string || t.type == T::integer || t.type == T::floating) return true;
        if (t.type != T::name) return false;
        // These words are name tokens too. Without this list, "x is defined and y" would take
        // "and" as a variable passed to the test.
        static const std::set<std::string> stop{"and", "or", "not", "if", "else", "in", "is"};
        return !stop.count(t.text);
    }

    Ptr parsePrimary() {
        const Token& t = peek();
        if (t.type == T::string) {
            auto node = make(K::literal);
            std::string s = next().text;
            while (peek().type == T::string) s += next().text;  // adjacent literals join
            node->value = Value(std::move(s));
            return node;
        }
        if (t.type == T::integer || t.type == T::floating) {
            auto node = make(K::literal);
            const Token& number = next();
            // std::stoll and std::stod throw for values they cannot represent; this turns that
            // into a template error. The sign is a separate operator, so an integer literal may be
            // at most 9223372036854775807.
            try {
                if (number.type == T::integer)
                    node->value = Value(int64_t(std::stoll(number.text)));
                else
                    node->value = Value(std::stod(number.text));
            } catch (const std::exception&) {
                throw error("number out of range");
            }
            return node;
        }
        if (t.type == T::name) {
            const std::string name = next().text;
            // Starts as a literal because the constants, in template or Python spelling, are
            // handled first; any other word changes the node to a variable name.
            auto node = make(K::literal);
            if (name == "true" || name == "True")
                node->value = Value(true);
            else if (name == "false" || name == "False")
                node->value = Value(false);
            else if (name == "none" || name == "None")
                node->value = Value(nullptr);
            else {
                node->kind = K::name;
                node->text = name;
            }
            return node;
        }
        // The comma makes the tuple: "()" is an empty one, "(a,)" has one item, and "(a)" is just
        // a. The check after a comma allows a trailing one.
        if (isOp("(")) {
            next();
            if (isOp(")")) {
                next();
                return make(K::tuple);
            }
            auto first = parseExpression();
            if (isOp(",")) {
                auto tuple = make(K::tuple);
                tuple->children.push_back(std::move(first));
                while (isOp(",")) {
                    next();
                    if (isOp(")")) break;
                    tuple->children.push_back(parseExpression());
                }
                expectOp(")");
                return tuple;
            }
            expectOp(")");
            return first;
        }
        if (isOp("[")) {
            next();
            auto node = make(K::list);
            while (!isOp("]")) {
                node->children.push_back(parseExpression());
                if (!isOp(",")) break;
                next();
            }
            expectOp("]");
            return node;
        }
        if (isOp("{")) {
            next();
            // Children alternate key and value, so {'a': 1, 'b': 2} has four. Keys are full
            // expressions, and a repeated key is kept in the tree.
            auto node = make(K::dict);
            while (!isOp("}")) {
                node->children.push_back(parseExpression());
                expectOp(":");
                node->children.push_back(parseExpression());
                if (!isOp(",")) break;
                next();
            }
            expectOp("}");
            return node;
        }
        throw error("unexpected token in expression");
    }

    std::vector<Token> tokens_;
    size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace

// The whole source is lexed before parsing starts, so a lexing error near the end is reported
// ahead of a syntax error earlier on.
std::unique_ptr<Node> parseTemplate(std::string_view source) {
    Lexer lexer(source);
    Parser parser(lexer.run());
    return parser.parseRoot();
}

}  // namespace qx::jinja
