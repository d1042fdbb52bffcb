// Search excerpts: where they are cut, which words are bold, and a file's own text shown as
// text whatever it contains.
#include "QuillmereApp/Shared/Snippet.h"

#include <gtest/gtest.h>

namespace qxapp {
namespace {

// The words la and di do occur in the text, so the first case fails only because two letters are
// too few to search for. An empty result means that there is no excerpt to show.
TEST(Snippet, NothingForShortWordsOrNoMatch) {
    EXPECT_FALSE(
        Snippet::make(QStringLiteral("la fattura di marzo"), {QStringLiteral("la"), QStringLiteral("di")}, 48));
    EXPECT_FALSE(Snippet::make(QStringLiteral("la fattura di marzo"), {QStringLiteral("bolletta")}, 48));
    EXPECT_FALSE(Snippet::make(QString(), {QStringLiteral("fattura")}, 48));
}

TEST(Snippet, CutsAroundTheEarliestMatchWithEllipsesOnlyWhereCut) {
    const QString text =
        QStringLiteral("Gentile cliente, le inviamo la fattura numero 42 relativa al mese di aprile. Cordiali saluti");
    // The radius counts from the end of the match: ten characters after Gentile reach the space
    // behind the comma, which is then trimmed before the ellipsis.
    auto start = Snippet::make(text, {QStringLiteral("gentile")}, 10);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->text, QStringLiteral("Gentile cliente,…")) << "the trailing space is trimmed, nothing before";

    // Six characters on each side of fattura cut through the words inviamo and numero. The word
    // aprile lies outside the cut, so it is not among the bold parts.
    auto middle = Snippet::make(text, {QStringLiteral("aprile"), QStringLiteral("fattura")}, 6);
    ASSERT_TRUE(middle);
    EXPECT_EQ(middle->text, QStringLiteral("…mo la fattura numer…")) << "the earliest match wins, whatever the order";
    EXPECT_EQ(middle->boldParts(), QStringList{QStringLiteral("fattura")});

    // The match closes the text, so nothing is cut after it and only the start gets an ellipsis.
    auto end = Snippet::make(text, {QStringLiteral("saluti")}, 48);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->text.startsWith(u'…'));
    EXPECT_FALSE(end->text.endsWith(u'…'));
}

TEST(Snippet, MatchesIgnoreCaseAndAccentsAndMarkEveryOccurrence) {
    auto s = Snippet::make(QStringLiteral("CITTÀ di Siena.\nLa città è bella, citta."), {QStringLiteral("citta")}, 80);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->text, QStringLiteral("CITTÀ di Siena. La città è bella, citta.")) << "line feeds become spaces";
    EXPECT_EQ(s->boldParts(), (QStringList{QStringLiteral("CITTÀ"), QStringLiteral("città"), QStringLiteral("citta")}));
    // A decomposed accent (e + combining grave) is matched and kept whole.
    auto decomposed = Snippet::make(QStringLiteral("il caffe\u0300 del mattino"), {QStringLiteral("caffè")}, 80);
    ASSERT_TRUE(decomposed);
    // The term has the accented letter as one character and the text as two. The bold part keeps
    // the file's own spelling, with the combining mark inside it.
    EXPECT_EQ(decomposed->boldParts(), QStringList{QStringLiteral("caffe\u0300")});
}

TEST(Snippet, HostileTextIsShownLiterally) {
    const QString text = QStringLiteral("<b>fattura</b> <img src=\"http://x/y.png\"> & <a href='z'>link</a> fattura");
    auto s = Snippet::make(text, {QStringLiteral("fattura")}, 100);
    ASSERT_TRUE(s);
    const QString html = s->html();
    // The only live tags are the bold ones added around the matches. The file's own are escaped,
    // even the pair that stood around the word already. Single quotes stay as they are, since the
    // text never goes inside an attribute.
    EXPECT_EQ(html, QStringLiteral("&lt;b&gt;<b>fattura</b>&lt;/b&gt; &lt;img src=&quot;http://x/y.png&quot;&gt; &amp; "
                                   "&lt;a href='z'&gt;link&lt;/a&gt; <b>fattura</b>"));
    EXPECT_FALSE(html.contains(QStringLiteral("<img")));
    EXPECT_FALSE(html.contains(QStringLiteral("<a ")));
}

TEST(Snippet, RadiusCountsCharactersAsTheUserSeesThem) {
    // An emoji is one character of two UTF-16 units, and is never split.
    auto s = Snippet::make(QStringLiteral("😀😀😀 fattura 😀😀😀"), {QStringLiteral("fattura")}, 2);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->text, QStringLiteral("…😀 fattura 😀…"));
}

}  // namespace
}  // namespace qxapp
