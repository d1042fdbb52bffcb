/*
 * Checks the folding of free text into lower-case ASCII words, which make() joins with hyphens and
 * words() returns as a list without stop words. Characters with no ASCII form act as separators,
 * so a text made of them gives an empty slug.
 */
#include "QXCore/Slug.h"

#include <gtest/gtest.h>

using qx::Slug::make;
using qx::Slug::words;

namespace {

TEST(Slug, Make) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Ł has no canonical decomposition into L and a mark, so it drops out while ó and ź keep their
    // base letters: "Łódź" gives "odz".
    const Case cases[] = {
        {"", ""},
        {"!!! ???", ""},
        {"Città di Castello", "citta-di-castello"},
        {"Fattura_Enel 2024.PDF", "fattura-enel-2024-pdf"},
        {"  --Hello,   World!--  ", "hello-world"},
        {"ＡＢＣ１２３", "abc123"},
        {"日本語", ""},
        {"Привет мир", ""},
        {"Straße", "strasse"},
        {"ﬁle", "file"},
        {"Łódź", "odz"},
        {"Cafe\xCC\x81 Noir", "cafe-noir"},  // decomposed é
        {"2024 🎉 party", "2024-party"},
        {"\xFF\xFE bad", "bad"},  // invalid UTF-8 is a separator, not a crash
    };
    for (const auto& c : cases) EXPECT_EQ(make(c.in), c.out) << c.in;
}

TEST(Slug, Words) {
    using V = std::vector<std::string>;
    EXPECT_EQ(words("La fattura di Enel del 2024"), (V{"fattura", "enel", "2024"}));
    EXPECT_EQ(words("the the the"), V{});
    EXPECT_EQ(words("foto foto"), (V{"foto", "foto"}));
    EXPECT_EQ(words("e-mail"), V{"mail"});
    EXPECT_EQ(words("Alla dello"), V{"dello"});
    EXPECT_EQ(qx::Slug::stopWords().size(), 36u);
}

}  // namespace
