#include "QXCore/FileMover.h"

#include "QXCore/FilePath.h"

namespace qx {
namespace {

constexpr size_t kMaxNameBytes = 240;  // below the 255-byte limit, leaving room for "-v2"
constexpr size_t kMaxExtensionBytes = 20;

// Control characters (C0, DEL, C1) have no place in a name; NUL would even cut the path.
std::string withoutControls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) {
            out.push_back('-');
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            out.push_back('-');
            ++i;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Leading dots would hide the file; leading blanks are invisible in every listing. Either may
// come back after the other is removed (". .name"), so both go together.
std::string withoutLeadingDotsAndBlanks(std::string name) {
    for (;;) {
        const size_t dots = name.find_first_not_of('.');
        name = dots == std::string::npos ? std::string() : name.substr(dots);
        std::string trimmed = text::trimmed(name);
        if (trimmed.size() == name.size() || trimmed.empty()) return trimmed;
        name = std::move(trimmed);
    }
}

}  // namespace

std::string FileMover::sanitizedFileName(std::string_view wanted) {
    std::string name = text::validUtf8(wanted);
    for (char& c : name)
        if (c == '/' || c == ':') c = '-';
    name = withoutLeadingDotsAndBlanks(withoutControls(text::trimmed(name)));
    if (name.empty()) return "file";
    if (name.size() <= kMaxNameBytes) return name;

    std::string ext = filepath::extension(name);
    if (!ext.empty() && ext.size() <= kMaxExtensionBytes) {
        std::string base = text::utf8PrefixWithin(filepath::withoutExtension(name), kMaxNameBytes - 1 - ext.size());
        return text::trimmed(base).empty() ? "file." + ext : base + "." + ext;
    }
    std::string cut = text::utf8PrefixWithin(name, kMaxNameBytes);
    return text::trimmed(cut).empty() ? "file" : cut;
}

}  // namespace qx
