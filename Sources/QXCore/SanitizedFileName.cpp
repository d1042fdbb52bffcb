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

// The longest run of whole characters from the start that fits in `bytes`.
std::string cutToBytes(const std::string& s, size_t bytes) {
    size_t count = text::graphemeCount(s);
    std::string cut = s;
    while (cut.size() > bytes && count > 0) cut = text::graphemePrefix(s, --count);
    return cut;
}

}  // namespace

std::string FileMover::sanitizedFileName(std::string_view wanted) {
    std::string name = text::validUtf8(wanted);
    for (char& c : name)
        if (c == '/' || c == ':') c = '-';
    name = withoutControls(text::trimmed(name));
    size_t dots = name.find_first_not_of('.');
    name = dots == std::string::npos ? std::string() : name.substr(dots);
    if (name.empty()) return "file";
    if (name.size() <= kMaxNameBytes) return name;

    std::string ext = filepath::extension(name);
    if (!ext.empty() && ext.size() <= kMaxExtensionBytes) {
        std::string base = cutToBytes(filepath::withoutExtension(name), kMaxNameBytes - 1 - ext.size());
        return base.empty() ? "file." + ext : base + "." + ext;
    }
    return cutToBytes(name, kMaxNameBytes);
}

}  // namespace qx
