/*
 * Checks when an Updater counts as available and which feeds Updater::read accepts. Signer makes a
 * key pair with OpenSSL, signs text and builds the JSON feed; the tests pass that feed, a public
 * key and the running version to read and expect an offer or nothing. The feeds are handed over as
 * bytes, so none is downloaded.
 */
#include "QuillmereApp/App/Updater.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <memory>

namespace qxapp {
namespace {

// A fresh Ed25519 key pair: the public key in base64 and a signer.
struct Signer {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                            EVP_PKEY_free};

    QString publicKey() const {
        unsigned char raw[32];
        // Goes in as the room in the buffer and comes back as the bytes written; a raw Ed25519
        // public key has 32.
        size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key.get(), raw, &length);
        return QString::fromLatin1(QByteArray(reinterpret_cast<char*>(raw), int(length)).toBase64());
    }
    QString sign(const QString& text) const {
        const QByteArray data = text.toUtf8();
        unsigned char signature[64];
        size_t length = sizeof signature;
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // The digest has to be null because Ed25519 does its own hashing. It also signs in one
        // call, with no update steps.
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(data.constData()),
                       size_t(data.size()));
        return QString::fromLatin1(QByteArray(reinterpret_cast<char*>(signature), int(length)).toBase64());
    }
    QByteArray feed(const QString& version, const QString& url, const QString& signature) const {
        // The values go in unescaped, so they must hold no quote or backslash.
        return QStringLiteral(R"({"version": "%1", "url": "%2", "signature": "%3"})")
            .arg(version, url, signature)
            .toUtf8();
    }
};

TEST(Updater, OfferedOnlyWithBothFeedAndKey) {
    EXPECT_FALSE(Updater(QString(), QString()).isAvailable());
    EXPECT_FALSE(Updater(QStringLiteral("https://example.org/feed.json"), QString()).isAvailable());
    EXPECT_FALSE(Updater(QString(), QStringLiteral("a2V5")).isAvailable());
    Updater none{QString(), QString()};
    none.setAutomaticallyChecks(true);
    EXPECT_FALSE(none.automaticallyChecks());
    none.checkForUpdates();  // does nothing
    EXPECT_FALSE(Updater::shared().isAvailable()) << "this build names no feed";
}

TEST(Updater, ReadsOnlyANewerCorrectlySignedOffer) {
    const Signer signer;
    const Signer stranger;
    const QString url = QStringLiteral("https://example.org/quillmere-1.0.tar.gz");
    // The signed text is version, newline, url, with no newline at the end. Any other byte makes
    // the signature fail.
    const QString text = QStringLiteral("1.0\n") + url;

    const auto offer = Updater::read(signer.feed("1.0", url, signer.sign(text)), signer.publicKey(), "0.9");
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->version, "1.0");
    EXPECT_EQ(offer->url, QUrl(url));

    EXPECT_FALSE(Updater::read(signer.feed("1.0", url, stranger.sign(text)), signer.publicKey(), "0.9"));
    EXPECT_FALSE(Updater::read(signer.feed("1.1", url, signer.sign(text)), signer.publicKey(), "0.9"))
        << "the signature covers the version";
    EXPECT_FALSE(Updater::read(signer.feed("1.0", url, signer.sign(text)), signer.publicKey(), "1.0"));
    const QString plain = QStringLiteral("http://example.org/q.tar.gz");
    // Correctly signed, so the refusal comes from the http address alone.
    EXPECT_FALSE(Updater::read(signer.feed("1.0", plain, signer.sign("1.0\n" + plain)), signer.publicKey(), "0.9"));
    EXPECT_FALSE(Updater::read("not json", signer.publicKey(), "0.9"));
    // Eight base64 characters hold at most six bytes, too few for a 32-byte key.
    EXPECT_FALSE(Updater::read(signer.feed("1.0", url, signer.sign(text)), QStringLiteral("c2hvcnQ="), "0.9"));
}

}  // namespace
}  // namespace qxapp
