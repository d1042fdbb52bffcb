// The update check. Offered only when the build names both a feed address and the public key
// that signs it (CMake cache variables QX_UPDATE_FEED_URL and QX_UPDATE_PUBLIC_KEY; neither is
// set by default, and then nothing here does anything and the menu item is disabled).
//
// The feed is a small JSON document, {"version": "0.9.1", "url": "https://…", "signature": …},
// whose signature is Ed25519 over the text version + "\n" + url, in base64; the public key
// is the raw 32-byte key in base64. A newer, correctly signed version is offered with a link;
// nothing is downloaded or installed by the application itself.
//
//   if (qxapp::Updater::shared().isAvailable()) qxapp::Updater::shared().checkForUpdates();
//
// Main thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;

namespace qxapp {

class Updater final : public QObject {
    Q_OBJECT
public:
    // What a feed offers, once its signature holds.
    struct Offer {
        QString version;
        QUrl url;
    };

    // Available only when both texts are non-empty.
    Updater(const QString& feed, const QString& publicKey, QObject* parent = nullptr);

    // The one instance, configured by the build; created on first use.
    static Updater& shared();

    bool isAvailable() const { return available_; }
    // Fetches the feed now and tells the user what it found. Nothing without a configuration.
    void checkForUpdates();
    // Kept in the settings ("updates/automaticallyChecks"); false and unwritable when not
    // available. When on, start-up checks once (startupCheck()).
    bool automaticallyChecks() const;
    void setAutomaticallyChecks(bool on);
    void startupCheck();

    // The offer of a feed document when it is signed by `publicKey` and newer than
    // `current`; none otherwise (bad JSON, bad signature, same or older version).
    static std::optional<Offer> read(const QByteArray& feed, const QString& publicKey, const QString& current);
    static QString currentVersion();

signals:
    // After a check: an offer, or none when up to date or the check failed (`failed`).
    void checked(const std::optional<Offer>& offer, bool failed);

private:
    void check(bool interactive);
    void show(const std::optional<Offer>& offer, bool failed);

    QString feed_;
    QString publicKey_;
    bool available_ = false;
    QNetworkAccessManager* network_ = nullptr;
};

}  // namespace qxapp
