#include "QuillmereApp/App/ShortcutRegistry.h"

#include "QuillmereApp/Design/AppNotifier.h"
#include "QuillmereApp/Design/SharedNames.h"

#include <QSettings>

namespace qxapp {

namespace {

// The settings key of a shortcut is its name; the chord is kept as portable text.
QString keyOf(const QString& name) {
    return name;
}

}  // namespace

ShortcutRegistry::ShortcutRegistry(std::unique_ptr<KeyGrabber> grabber, QObject* parent)
    : QObject(parent), grabber_(std::move(grabber)) {
    grabber_->setParent(nullptr);
    connect(grabber_.get(), &KeyGrabber::released, this, [this] {
        for (auto& [name, binding] : bindings_) {
            if (binding.active && binding.handler) binding.handler();
        }
    });
}

std::optional<QKeySequence> ShortcutRegistry::held(const QString& name) {
    const QSettings settings(QStringLiteral("Quillmere"), QStringLiteral("Quillmere"));
    if (!settings.contains(keyOf(name))) return std::nullopt;
    const QVariant value = settings.value(keyOf(name));
    if (value.typeId() == QMetaType::QKeySequence) return value.value<QKeySequence>();
    return QKeySequence::fromString(value.toString(), QKeySequence::PortableText);
}

QKeySequence ShortcutRegistry::defaultShortcut(const QString& name) {
    if (name == QLatin1String(quickSearch)) return QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_Space);
    return {};
}

QKeySequence ShortcutRegistry::shortcut(const QString& name) {
    return held(name).value_or(defaultShortcut(name));
}

void ShortcutRegistry::store(const QString& name, const QKeySequence& keys) {
    QSettings settings(QStringLiteral("Quillmere"), QStringLiteral("Quillmere"));
    settings.setValue(keyOf(name), keys.toString(QKeySequence::PortableText));
    settings.sync();
    regrab(name);
    emit changed(name);
    if (name == QLatin1String(quickSearch)) AppNotifier::instance().post(QString(SharedNames::quickSearchChanged));
}

bool ShortcutRegistry::onKeyUp(const QString& name, std::function<void()> handler) {
    bindings_[name].handler = std::move(handler);
    regrab(name);
    return bindings_[name].active;
}

bool ShortcutRegistry::isActive(const QString& name) const {
    auto found = bindings_.find(name);
    return found != bindings_.end() && found->second.active;
}

void ShortcutRegistry::regrab(const QString& name) {
    auto found = bindings_.find(name);
    if (found == bindings_.end()) return;
    found->second.active = grabber_->grab(shortcut(name)) && !shortcut(name).isEmpty();
}

}  // namespace qxapp
