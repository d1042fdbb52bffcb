#include "QXReader/RtfReader.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qx::RtfReader {
namespace {

constexpr size_t kMaxDepth = 256;

// Destinations whose content is not document text.
const std::unordered_set<std::string_view>& skippedDestinations() {
    // Matched by exact, case-sensitive name. A listed word silences the rest of its group, nested
    // groups included, because they start from a copy of the state.
    static const std::unordered_set<std::string_view> words = {
        "fonttbl",
        "colortbl",
        "stylesheet",
        "info",
        "pict",
        "object",
        "objdata",
        "header",
        "headerl",
        "headerr",
        "headerf",
        "footer",
        "footerl",
        "footerr",
        "footerf",
        "fldinst",
        "themedata",
        "colorschememapping",
        "datastore",
        "latentstyles",
        "listtable",
        "listoverridetable",
        "rsidtbl",
        "generator",
        "xmlnstbl",
        "mmathPr",
        "pgdsctbl",
        "filetbl",
        "revtbl",
        "bkmkstart",
        "bkmkend",
        "blipuid",
        "nonshppict",
        "template",
        "docvar",
        "userprops",
        "wgrffmtfilter",
        "xmlopen",
        "xmlclose",
        "falt",
        "panose",
        "fname",
        "private",
        "passwordhash",
        "listtext",
        "pntext",
        "pntxtb",
        "pntxta",
        "shpinst",
        "sp",
        "sn",
        "sv",
        "atnid",
        "atnauthor",
        "annotation",
        "formfield",
    };
    return words;
}

const std::unordered_map<std::string_view, std::string_view>& symbolWords() {
    // Values are UTF-8 ready to append. Cells end in a tab and rows in a newline, so "a\cell
    // b\cell\row" becomes "a", tab, "b", tab, newline.
    static const std::unordered_map<std::string_view, std::string_view> words = {
        {"par", "\n"},
        {"line", "\n"},
        {"sect", "\n"},
        {"page", "\n"},
        {"row", "\n"},
        {"tab", "\t"},
        {"cell", "\t"},
        {"emdash", "\xE2\x80\x94"},
        {"endash", "\xE2\x80\x93"},
        {"bullet", "\xE2\x80\xA2"},
        {"lquote", "\xE2\x80\x98"},
        {"rquote", "\xE2\x80\x99"},
        {"ldblquote", "\xE2\x80\x9C"},
        {"rdblquote", "\xE2\x80\x9D"},
        {"emspace", " "},
        {"enspace", " "},
        {"qmspace", " "},
    };
    return words;
}

// Copied to the stack at an opening brace and put back at the closing one, so a skip set inside a
// group ends with it.
struct GroupState {
    bool skip = false;
    int unicodeSkip = 1;  // \ucN: fallback characters after each \u
};

class Reader {
public:
    Reader(std::string_view in, size_t cap) : in_(in), cap_(cap) {}

    std::string run() {
        // The cap is tested against decoded output only. Pending bytes are added by the final
        // flush, so the result can exceed the cap and plainText cuts it afterwards.
        while (pos_ < in_.size() && out_.size() < cap_) {
            const char c = in_[pos_];
            if (c == '{') {
                ++pos_;
                openGroup();
            } else if (c == '}') {
                ++pos_;
                if (!closeGroup()) break;  // the document's own group ended
            } else if (c == '\\') {
                ++pos_;
                control();
            } else if (c == '\r' || c == '\n') {
                // Raw line breaks only lay out the source; they are neither text nor fallback
                // characters.
                ++pos_;
            } else {
                ++pos_;
                textByte(c);
            }
        }
        flushBytes();
        return std::move(out_);
    }

private:
    bool skipping() const { return state_.skip || overflow_ > 0; }

    void openGroup() {
        fallbackLeft_ = 0;
        // With 256 groups open, further ones are only counted, not stacked, so memory stays
        // bounded. The count lets closeGroup match their braces, and text is dropped until it
        // returns to zero.
        if (stack_.size() >= kMaxDepth || overflow_ > 0) {
            ++overflow_;
            return;
        }
        flushBytes();
        stack_.push_back(state_);
    }

    bool closeGroup() {
        fallbackLeft_ = 0;
        if (overflow_ > 0) {
            --overflow_;
            return true;
        }
        flushBytes();
        if (stack_.empty()) return false;
        state_ = stack_.back();
        stack_.pop_back();
        return true;
    }

    // Fallback characters are used up before the skip test, so the count stays right in skipped
    // groups too. The byte is stored undecoded, as it may be half of a double-byte character.
    void textByte(char c) {
        if (fallbackLeft_ > 0) {
            --fallbackLeft_;
            return;
        }
        if (!skipping()) bytes_.push_back(c);
    }

    void emit(std::string_view text) {
        if (skipping()) return;
        // Earlier bytes must reach the output first, or the symbol would land ahead of the text
        // before it.
        flushBytes();
        out_.append(text);
    }

    void emitCodePoint(uint32_t cp) {
        if (skipping()) return;
        flushBytes();
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            highSurrogate_ = cp;
            return;
        }
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            if (highSurrogate_ == 0) return;
            cp = 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (cp - 0xDC00);
        }
        // Any complete character clears the held half, so it cannot join a much later one.
        highSurrogate_ = 0;
        if (cp == 0 || cp > 0x10FFFF) return;
        char buffer[4];
        int32_t length = 0;
        UBool error = false;
        U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, 4, cp, error);
        if (!error) out_.append(buffer, static_cast<size_t>(length));
    }

    // Bytes in the ANSI code page are decoded together, so double-byte code pages work too.
    void flushBytes() {
        if (bytes_.empty()) return;
        // The converter is opened on first need and kept until \ansicpg discards it. A code page
        // ICU does not know is read as windows-1252.
        if (!converter_) {
            UErrorCode status = U_ZERO_ERROR;
            std::string name = "windows-" + std::to_string(codePage_);
            converter_.reset(ucnv_open(name.c_str(), &status));
            if (U_FAILURE(status)) {
                status = U_ZERO_ERROR;
                converter_.reset(ucnv_open("windows-1252", &status));
            }
        }
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString text(bytes_.data(), static_cast<int32_t>(bytes_.size()), converter_.get(), status);
        if (U_SUCCESS(status)) text.toUTF8String(out_);
        // Cleared even when decoding failed, so the same bytes are not tried again at the next
        // flush.
        bytes_.clear();
    }

    // Entered just past the backslash. A non-letter is a one-character symbol with no parameter;
    // otherwise a name, an optional signed number and one optional space are consumed before apply
    // acts on them.
    void control() {
        if (pos_ >= in_.size()) return;
        const char c = in_[pos_];
        if (!isLetter(c)) {
            ++pos_;
            switch (c) {
                case '\\':
                case '{':
                // Escaped characters take the ordinary text path, so each can also serve as a
                // fallback character.
                case '}': textByte(c); break;
                case '\'': hexByte(); break;
                case '~':
                    fallbackLeft_ = 0;
                    emit("\xC2\xA0");
                    break;
                case '_':
                    fallbackLeft_ = 0;
                    emit("-");
                    break;
                // Marks an optional destination. The group is skipped whatever name follows, known
                // or not.
                case '*': state_.skip = true; break;
                case '\r':
                case '\n':
                    fallbackLeft_ = 0;
                    emit("\n");
                    break;
                default: break;  // \- optional hyphen, \: index entry and the like
            }
            return;
        }
        size_t start = pos_;
        while (pos_ < in_.size() && isLetter(in_[pos_]) && pos_ - start < 32) ++pos_;
        std::string_view word = in_.substr(start, pos_ - start);
        bool hasParameter = false;
        long long parameter = 0;
        bool negative = false;
        if (pos_ < in_.size() && in_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        size_t digits = 0;
        while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') {
            // Digits past the tenth are consumed but ignored, so the value stays at most
            // 9,999,999,999 and cannot overflow.
            if (digits < 10) parameter = parameter * 10 + (in_[pos_] - '0');
            ++digits;
            ++pos_;
        }
        hasParameter = digits > 0;
        if (negative) parameter = -parameter;
        // One space ends the word and is part of it; a second space is text.
        if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
        apply(word, hasParameter, parameter);
    }

    // Reads the two digits after \', for example e9 as 14 * 16 + 9 = 233, which is é in
    // windows-1252. Passing the result to textByte makes the whole escape count as one fallback
    // character.
    void hexByte() {
        if (pos_ + 2 > in_.size()) {
            pos_ = in_.size();
            return;
        }
        int high = hexValue(in_[pos_]), low = hexValue(in_[pos_ + 1]);
        pos_ += 2;
        if (high < 0 || low < 0) return;
        textByte(static_cast<char>(high * 16 + low));
    }

    void apply(std::string_view word, bool hasParameter, long long parameter) {
        if (word == "u" && hasParameter) {
            if (parameter < 0) parameter += 65536;
            emitCodePoint(static_cast<uint32_t>(parameter & 0xFFFF));
            fallbackLeft_ = state_.unicodeSkip;
            return;
        }
        fallbackLeft_ = 0;
        if (word == "uc" && hasParameter) {
            state_.unicodeSkip = parameter < 0 ? 0 : static_cast<int>(std::min<long long>(parameter, 16));
        } else if (word == "ansicpg" && hasParameter && parameter > 0 && parameter < 100000) {
            // Bytes read so far belong to the old code page and must be decoded before the
            // converter is dropped.
            flushBytes();
            codePage_ = static_cast<int>(parameter);
            converter_.reset();
        } else if (word == "bin" && hasParameter) {
            // Raw binary data follows; it is never text.
            size_t length = parameter < 0 ? 0 : static_cast<size_t>(parameter);
            // Comparing with the bytes left avoids overflow in pos_ + length; an overlong run ends
            // the input. The jump applies in skipped groups too, since raw data can contain bytes
            // that look like braces.
            pos_ = length > in_.size() - pos_ ? in_.size() : pos_ + length;
        } else if (skippedDestinations().count(word)) {
            state_.skip = true;
        } else if (auto symbol = symbolWords().find(word); symbol != symbolWords().end()) {
            emit(symbol->second);
        }
    }

    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    std::string_view in_;
    size_t cap_;
    size_t pos_ = 0;
    std::string out_;
    // Undecoded text bytes in the current code page, waiting for flushBytes.
    std::string bytes_;
    std::vector<GroupState> stack_;
    GroupState state_;
    // Open groups beyond the depth limit, which have no entry on the stack.
    size_t overflow_ = 0;
    int fallbackLeft_ = 0;
    uint32_t highSurrogate_ = 0;
    int codePage_ = 1252;
    std::unique_ptr<UConverter, void (*)(UConverter*)> converter_{nullptr, ucnv_close};
};

}  // namespace

std::optional<std::string> plainText(std::string_view rtf, size_t maxOutputBytes) {
    if (rtf.substr(0, 5) != "{\\rtf") return std::nullopt;
    std::string text = Reader(rtf, maxOutputBytes).run();
    // Steps back while the first byte to be cut is a UTF-8 continuation byte. With a cap of 4,
    // "abc€" has 0x82 at index 4 and 0xE2 at index 3, so the cut falls at 3 and leaves "abc".
    if (text.size() > maxOutputBytes) {
        // Cut on a character boundary.
        size_t end = maxOutputBytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text.resize(end);
    }
    return text;
}

}  // namespace qx::RtfReader
