/*
 * Fetches a small signed JSON feed and offers the user a newer version as a link to open. The
 * start-up check and the user's own check both go through check(), which downloads the feed, lets
 * read() judge it, emits the outcome and then may open a dialog. read() yields an offer only after
 * the link, the signature and the version have passed in turn. Availability is fixed at
 * construction, and without it no request is sent and no setting is written.
 */
#include "QuillmereApp/App/Updater.h"

#include "QuillmereApp/Model/AppSettings.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QVersionNumber>

#include <openssl/evp.h>

#include <memory>

#ifndef QX_UPDATE_FEED_URL
#define QX_UPDATE_FEED_URL ""
#endif
#ifndef QX_UPDATE_PUBLIC_KEY
#define QX_UPDATE_PUBLIC_KEY ""
#endif

namespace qxapp {

namespace {

constexpr qint64 maximumFeed = 64 * 1024;  // a feed is a few lines; more is not a feed
// The transfer timeout counts time without any data arriving, not the length of the whole
// download.
constexpr int timeoutMs = 15000;

bool verified(const QByteArray& text, const QByteArray& signature, const QByteArray& key) {
    // A raw Ed25519 public key has 32 bytes and a signature 64; text that decodes to another
    // length is refused before OpenSSL sees it.
    if (key.size() != 32 || signature.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                                    size_t(key.size())),
        EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so the digest argument has to be null.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // The result is 1 for a match, 0 for a mismatch and may be negative on an error, so only a
    // comparison with 1 will do.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char*>(text.constData()),
                            size_t(text.size())) == 1;
}

}  // namespace

Updater::Updater(const QString& feed, const QString& publicKey, QObject* parent)
    : QObject(parent), feed_(feed), publicKey_(publicKey), available_(!feed.isEmpty() && !publicKey.isEmpty()) {}

Updater& Updater::shared() {
    // The instance is never deleted, so it is not torn down among the static objects at exit.
    static Updater* instance = new Updater(QStringLiteral(QX_UPDATE_FEED_URL), QStringLiteral(QX_UPDATE_PUBLIC_KEY));
    return *instance;
}

QString Updater::currentVersion() {
    return QStringLiteral("0.9");
}

std::optional<Updater::Offer> Updater::read(const QByteArray& feed, const QString& publicKey, const QString& current) {
    const QJsonDocument document = QJsonDocument::fromJson(feed);
    if (!document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    // A missing or non-text value becomes an empty string, which the test below turns away.
    const QString version = object.value(QStringLiteral("version")).toString();
    const QString url = object.value(QStringLiteral("url")).toString();
    const QByteArray signature =
        QByteArray::fromBase64(object.value(QStringLiteral("signature")).toString().toLatin1());
    if (version.isEmpty() || url.isEmpty()) return std::nullopt;
    const QUrl link(url);
    if (link.scheme() != u"https") return std::nullopt;
    // The signature covers exactly these bytes, so "0.9.1" is followed by one line feed and the
    // link as the feed spells it, with nothing after it.
    const QByteArray signedText = (version + u'\n' + url).toUtf8();
    if (!verified(signedText, signature, QByteArray::fromBase64(publicKey.toLatin1()))) return std::nullopt;
    // Versions are compared number by number, not as text: 0.10 is newer than 0.9, and an equal
    // version is no offer.
    if (QVersionNumber::fromString(version) <= QVersionNumber::fromString(current)) return std::nullopt;
    return Offer{version, link};
}

bool Updater::automaticallyChecks() const {
    if (!available_) return false;
    return AppSettings::storedValue(AppSettings::automaticUpdateChecksKey).toBool();
}

void Updater::setAutomaticallyChecks(bool on) {
    if (!available_) return;
    AppSettings::storeValue(AppSettings::automaticUpdateChecksKey, on);
    // Written at once, so the choice does not wait for a later save.
    AppSettings::writeToDisk();
}

void Updater::startupCheck() {
    if (automaticallyChecks()) check(false);
}

void Updater::checkForUpdates() {
    check(true);
}

void Updater::check(bool interactive) {
    if (!available_) return;
    // Created on the first check and kept for later ones; as a child of this object it is deleted
    // with it.
    if (!network_) network_ = new QNetworkAccessManager(this);
    QNetworkRequest request{QUrl(feed_)};
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = network_->get(request);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        // Aborting makes the reply finish with an error, so a feed over 65536 bytes ends as a
        // failed check.
        if (received > maximumFeed) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, interactive] {
        // The reply is still read below; deleteLater() frees it only after control is back in the
        // event loop.
        reply->deleteLater();
        const bool failed = reply->error() != QNetworkReply::NoError;
        const std::optional<Offer> offer =
            failed ? std::nullopt : read(reply->read(maximumFeed), publicKey_, currentVersion());
        // Listeners hear of silent checks too, and they hear before the dialog, which blocks until
        // the user answers.
        emit checked(offer, failed);
        // A check of its own accord speaks only when it has something to offer.
        if (interactive || offer) show(offer, failed);
    });
}

// An offer never comes with `failed` set, since check() does not read the feed after an error.
void Updater::show(const std::optional<Offer>& offer, bool failed) {
    if (offer) {
        const auto answer = QMessageBox::question(
            nullptr, QStringLiteral("Aggiornamenti"),
            QStringLiteral("È disponibile Quillmere %1. Vuoi aprire la pagina per scaricarlo?").arg(offer->version));
        if (answer == QMessageBox::Yes) QDesktopServices::openUrl(offer->url);
        return;
    }
    QMessageBox::information(nullptr, QStringLiteral("Aggiornamenti"),
                             failed ? QStringLiteral("Non riesco a controllare gli aggiornamenti adesso.")
                                    : QStringLiteral("Quillmere è aggiornato."));
}

}  // namespace qxapp
