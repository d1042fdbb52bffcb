// The shared animations and the reduce-motion rule. A view wraps each animated change in
// Motion::animation(), which gives nothing while the user asks for reduced motion, so the
// change then takes effect at once; Motion::animate() does both steps for a property.
//
//   if (auto a = qxapp::Motion::animation(qxapp::Motion::spring(), qxapp::Motion::reduceMotion()))
//       run(*a);
//   qxapp::Motion::animate(widget, "maximumHeight", 0, qxapp::Motion::quick());
//
// Main thread only for springAnimation(), reduceMotion() and setReduceMotion(); the
// animation values are constants.
#pragma once

#include <QByteArray>
#include <QEasingCurve>
#include <QVariant>

#include <optional>

class QObject;
class QVariantAnimation;

namespace qxapp {

// A duration and an easing curve; a spring is sampled into a curve that settles at 1.
struct Animation {
    int durationMs = 0;
    QEasingCurve curve;
};

class Motion final {
public:
    // Response 0.3 s, damping fraction 0.78 (the arrivals page).
    static const Animation& spring();
    // Ease-out, 0.15 s (the quick-search panel).
    static const Animation& quick();
    // A spring of the given response (seconds, the period of the undamped motion) and damping
    // fraction (0 < damping <= 1), running until it has settled within 0.1 %.
    static Animation springAnimation(double responseSeconds, double dampingFraction);

    // None when reduceMotion is set, else `animation` unchanged.
    static std::optional<Animation> animation(const Animation& animation, bool reduceMotion);

    // The desktop's setting (GNOME "enable-animations" off means reduce), read once; the
    // setter overrides it for the process.
    static bool reduceMotion();
    static void setReduceMotion(bool reduce);

    // Animates `property` of `target` to `to` with `animation` (unless motion is reduced), or
    // sets it at once. Returns the running animation (owned by `target`, deleted when done),
    // or null.
    static QVariantAnimation* animate(QObject* target, const QByteArray& property, const QVariant& to,
                                      const Animation& animation);
};

}  // namespace qxapp
