// The folding of names for the catalogue's "contains" matches: canonical decomposition,
// accents dropped, full case folding; plain ASCII takes a fast path with the same result.
#include "QXIndex/FileCatalog.h"

#include "QXCore/IcuText.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace qx {

std::string FileCatalog::fold(std::string_view input) {
    bool ascii = true;
    for (unsigned char c : input)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        std::string out(input);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return text::lowercased(input);
    icu::UnicodeString decomposed = nfd->normalize(toUnicode(input), status);
    if (U_FAILURE(status)) return text::lowercased(input);
    icu::UnicodeString kept;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
    }
    kept.foldCase();
    return toUtf8(kept);
}

}  // namespace qx
