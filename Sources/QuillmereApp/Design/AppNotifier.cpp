#include "QuillmereApp/Design/AppNotifier.h"

namespace qxapp {

AppNotifier& AppNotifier::instance() {
    static AppNotifier* notifier = new AppNotifier;  // lives for the process
    return *notifier;
}

void AppNotifier::post(const QString& name, const QVariant& object) {
    emit posted(name, object);
}

}  // namespace qxapp
