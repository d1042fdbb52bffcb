#include "QuillmereApp/Design/Motion.h"

#include <QProcess>
#include <QPointF>
#include <QPropertyAnimation>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <numbers>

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
    if (!process.waitForFinished(800)) {
        process.kill();
        process.waitForFinished(100);
        return false;
    }
    return process.exitCode() == 0 && process.readAllStandardOutput().trimmed() == "false";
}

// A damped spring from 0 to 1 sampled over its settling time. A custom QEasingCurve takes
// only a plain function pointer, so the spring is written as straight bezier segments.
QEasingCurve springCurve(double omega, double zeta, double seconds) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    auto position = [omega, zeta](double t) {
        if (zeta >= 1) return 1 - std::exp(-omega * t) * (1 + omega * t);
        const double damped = omega * std::sqrt(1 - zeta * zeta);
        return 1 - std::exp(-zeta * omega * t) *
                       (std::cos(damped * t) + zeta * omega / damped * std::sin(damped * t));
    };
    constexpr int steps = 24;
    QPointF previous(0, 0);
    for (int i = 1; i <= steps; ++i) {
        const double x = double(i) / steps;
        const QPointF point(x, i == steps ? 1.0 : position(x * seconds));
        // Straight segments: both control points on the chord.
        curve.addCubicBezierSegment(previous + (point - previous) / 3, previous + (point - previous) * 2 / 3, point);
        previous = point;
    }
    return curve;
}

}  // namespace

Animation Motion::springAnimation(double responseSeconds, double dampingFraction) {
    const double response = std::max(responseSeconds, 0.01);
    const double zeta = std::clamp(dampingFraction, 0.05, 1.0);
    const double omega = 2 * std::numbers::pi / response;
    // The envelope e^(-zeta*omega*t) falls below 0.001 after ln(1000) / (zeta*omega).
    const double seconds = std::log(1000.0) / (zeta * omega);
    return {int(std::lround(seconds * 1000)), springCurve(omega, zeta, seconds)};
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

void Motion::setReduceMotion(bool reduce) {
    reduceSetting() = {true, reduce};
}

QPropertyAnimation* Motion::animate(QObject* target, const QByteArray& property, const QVariant& to,
                                    const Animation& wanted) {
    const auto chosen = animation(wanted, reduceMotion());
    if (!chosen || chosen->durationMs <= 0) {
        target->setProperty(property.constData(), to);
        return nullptr;
    }
    auto* running = new QPropertyAnimation(target, property, target);
    running->setDuration(chosen->durationMs);
    running->setEasingCurve(chosen->curve);
    running->setEndValue(to);
    running->start(QAbstractAnimation::DeleteWhenStopped);
    return running;
}

}  // namespace qxapp
