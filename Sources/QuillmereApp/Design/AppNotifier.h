// The application's notification centre: a named message with an optional object, posted
// by one view and received by whoever listens (the shell opens the quick-search panel on
// "openQuickSearch"). Delivery is direct, on the posting (main) thread.
//
//   QObject::connect(&qxapp::AppNotifier::instance(), &qxapp::AppNotifier::posted, this,
//                    [](const QString& name, const QVariant&) { ... });
//   qxapp::AppNotifier::instance().post(qxapp::SharedNames::openQuickSearch);
//
// Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

namespace qxapp {

class AppNotifier final : public QObject {
    Q_OBJECT

public:
    static AppNotifier& instance();
    void post(const QString& name, const QVariant& object = {});

signals:
    void posted(const QString& name, const QVariant& object);

private:
    AppNotifier() = default;
};

}  // namespace qxapp
