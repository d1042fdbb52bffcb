/*
 * Builds durations with easing curves and applies them to object properties, or sets the value at
 * once when motion is reduced. A spring is computed once into a table, which a QEasingCurve then
 * reads through a plain function bound to that table's slot. animate() asks reduceMotion() first
 * and starts a QVariantAnimation only if a positive duration remains. The spring tables and the
 * reduce-motion answer are function-local statics, shared by the whole process.
 */
#include "QuillmereApp/Design/Motion.h"

#include <QProcess>
#include <QStandardPaths>
#include <QVariantAnimation>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

namespace qxapp {

namespace {

struct ReduceMotionSetting {
    bool read = false;
    bool reduce = false;
};

ReduceMotionSetting& reduceSetting() {
    static ReduceMotionSetting setting;
    return setting;
}

bool desktopReducesMotion() {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (tool.isEmpty()) return false;
    QProcess process;
    process.start(tool, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                         QStringLiteral("enable-animations")});
    // A tool that fails to start ends up here as well as a slow one; either way motion stays on,
    // and the caller is held up for at most about 0.9 s.
    if (!process.waitForFinished(800)) {
        process.kill();
        process.waitForFinished(100);
        return false;
    }
    // The tool prints a bare word and a newline, hence the trim; "false" means animations are off.
    return process.exitCode() == 0 && process.readAllStandardOutput().trimmed() == "false";
}

// A damped spring from 0 to 1 over its settling time, sampled into a table. QEasingCurve
// takes only a plain function pointer, so each distinct spring gets one of a few slots, each
// with its own trampoline function reading its table.
constexpr int springSamples = 256;
constexpr int springSlots = 8;

// One slot: response and damping are its key, and the extra element holds the end point, as 256
// steps need 257 values.
struct SpringTable {
    double response = 0;
    double damping = 0;
    std::array<double, springSamples + 1> values{};
};

std::array<SpringTable, springSlots>& springTables() {
    static std::array<SpringTable, springSlots> tables;
    return tables;
}

template <int Slot>
qreal springAt(qreal progress) {
    const auto& values = springTables()[Slot].values;
    const double x = std::clamp(double(progress), 0.0, 1.0) * springSamples;
    // At progress 0.5, x is 128 and sample 128 comes back as it is. At 1, x is 256 and the cap
    // makes i 255 with a fraction of 1, which yields the last sample without reading past it.
    const int i = std::min(int(x), springSamples - 1);
    return values[size_t(i)] + (values[size_t(i) + 1] - values[size_t(i)]) * (x - i);
}

template <int... Slots>
constexpr std::array<QEasingCurve::EasingFunction, sizeof...(Slots)> trampolines(std::integer_sequence<int, Slots...>) {
    return {&springAt<Slots>...};
}

// Finds or fills the slot for this spring. omega and seconds follow from response and zeta, so
// those two suffice as the key. A filled slot is never given to another spring, because curves
// already handed out still read its table.
QEasingCurve springCurve(double response, double zeta, double omega, double seconds) {
    static const auto functions = trampolines(std::make_integer_sequence<int, springSlots>());
    static int used = 0;
    auto& tables = springTables();
    int slot = 0;
    while (slot < used && !(tables[size_t(slot)].response == response && tables[size_t(slot)].damping == zeta)) ++slot;
    if (slot == used) {
        if (used == springSlots) return QEasingCurve(QEasingCurve::OutCubic);  // more springs than any page uses
        ++used;
        SpringTable& table = tables[size_t(slot)];
        table.response = response;
        table.damping = zeta;
        // Zero at critical damping (zeta 1), where the oscillating formula would divide by it;
        // that case has its own formula.
        const double damped = omega * std::sqrt(std::max(1 - zeta * zeta, 0.0));
        for (int i = 0; i <= springSamples; ++i) {
            const double t = seconds * i / springSamples;
            const double decay = std::exp(-zeta * omega * t);
            table.values[size_t(i)] =
                damped <= 0 ? 1 - decay * (1 + omega * t)
                            : 1 - decay * (std::cos(damped * t) + zeta * omega / damped * std::sin(damped * t));
        }
        // The envelope still leaves a remainder of around 0.001 here; an exact 1 makes the
        // animation end on its target value.
        table.values[springSamples] = 1;
    }
    QEasingCurve curve;
    curve.setCustomType(functions[size_t(slot)]);
    return curve;
}

}  // namespace

Animation Motion::springAnimation(double responseSeconds, double dampingFraction) {
    // The limits keep the divisions and the square root defined and the settling time finite.
    const double response = std::max(responseSeconds, 0.01);
    const double zeta = std::clamp(dampingFraction, 0.05, 1.0);
    const double omega = 2 * std::numbers::pi / response;
    // The envelope e^(-zeta*omega*t) falls below 0.001 after ln(1000) / (zeta*omega).
    const double seconds = std::log(1000.0) / (zeta * omega);
    // For 0.3 s and 0.78, zeta * omega is about 16.34, and 6.908 / 16.34 gives 0.423 s, so 423 ms.
    return {int(std::lround(seconds * 1000)), springCurve(response, zeta, omega, seconds)};
}

const Animation& Motion::spring() {
    static const Animation animation = springAnimation(0.3, 0.78);
    return animation;
}

const Animation& Motion::quick() {
    static const Animation animation{150, QEasingCurve(QEasingCurve::OutCubic)};
    return animation;
}

std::optional<Animation> Motion::animation(const Animation& animation, bool reduceMotion) {
    if (reduceMotion) return std::nullopt;
    return animation;
}

bool Motion::reduceMotion() {
    auto& setting = reduceSetting();
    if (!setting.read) {
        setting.read = true;
        setting.reduce = desktopReducesMotion();
    }
    return setting.reduce;
}

// Marks the setting as read too, so a call made before the first reduceMotion() keeps the desktop
// from being asked.
void Motion::setReduceMotion(bool reduce) {
    reduceSetting() = {true, reduce};
}

QVariantAnimation* Motion::animate(QObject* target, const QByteArray& property, const QVariant& to,
                                   const Animation& wanted) {
    const auto chosen = animation(wanted, reduceMotion());
    if (!chosen || chosen->durationMs <= 0) {
        target->setProperty(property.constData(), to);
        return nullptr;
    }
    // A plain value animation owned by the target writes the property itself: it goes with
    // its target's children, while a QPropertyAnimation (Qt 6.4) crashes when its target is
    // destroyed during a run.
    auto* running = new QVariantAnimation(target);
    running->setDuration(chosen->durationMs);
    running->setEasingCurve(chosen->curve);
    running->setStartValue(target->property(property.constData()));
    running->setEndValue(to);
    QObject::connect(running, &QVariantAnimation::valueChanged, target,
                     [target, property](const QVariant& value) { target->setProperty(property.constData(), value); });
    // The animation deletes itself on stopping, so the returned pointer must not be used after
    // that.
    running->start(QAbstractAnimation::DeleteWhenStopped);
    return running;
}

}  // namespace qxapp
