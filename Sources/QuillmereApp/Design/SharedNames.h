// Names shared across the application: the notification that asks for the quick-search
// panel, and the global shortcut that toggles it with its default (Ctrl+Alt+Space).
//
//   qxapp::AppNotifier::instance().post(qxapp::SharedNames::openQuickSearch);
//   settings.value(qxapp::SharedNames::quickSearch, qxapp::SharedNames::quickSearchDefault());
//
// Constants; any thread.
#pragma once

#include <QKeySequence>
#include <QLatin1StringView>

namespace qxapp {

struct SharedNames {
    // Notification: show the quick-search panel. Posted with no object.
    static constexpr QLatin1StringView openQuickSearch{"openQuickSearch"};
    // The named global shortcut that toggles the panel; the settings key of the user's choice.
    static constexpr QLatin1StringView quickSearch{"quickSearch"};
    // Notification: the quick-search shortcut was recorded anew (hints read it again).
    static constexpr QLatin1StringView quickSearchChanged{"quickSearchChanged"};
    static QKeySequence quickSearchDefault() { return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Space); }
};

}  // namespace qxapp
