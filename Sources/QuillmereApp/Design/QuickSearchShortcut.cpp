/*
 * Stores the quick-search chord as portable text, keeping "never recorded" (no stored value) apart
 * from "cleared" (a stored empty sequence).
 */
#include "QuillmereApp/Design/QuickSearchShortcut.h"

#include "QuillmereApp/Model/AppSettings.h"

#include <string_view>

namespace qxapp {

// Stops the build if the shortcut's name and its settings key drift apart.
static_assert(std::string_view(QuickSearchShortcut::name) == AppSettings::quickSearchShortcutKey);

std::optional<QKeySequence> QuickSearchShortcut::recorded() {
    if (!AppSettings::isStored(AppSettings::quickSearchShortcutKey)) return std::nullopt;
    const QVariant value = AppSettings::storedValue(AppSettings::quickSearchShortcutKey);
    // Written as text; a key sequence stored by an older build comes back as itself.
    if (value.typeId() == QMetaType::QKeySequence) return value.value<QKeySequence>();
    return QKeySequence::fromString(value.toString(), QKeySequence::PortableText);
}

void QuickSearchShortcut::record(const QKeySequence& keys) {
    AppSettings::storeValue(AppSettings::quickSearchShortcutKey, keys.toString(QKeySequence::PortableText));
    // Flushed here so the recorded chord does not wait for a later save.
    AppSettings::writeToDisk();
}

}  // namespace qxapp
