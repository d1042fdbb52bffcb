// State of the on-device models as the onboarding and the arrivals page show it.
// Value type; two states are equal when they have the same case and equal payloads.
//
//   ModelState s = ModelState::downloading(0.25, 1'100'000'000);
//   if (s.isDownloading()) showBar(s.fraction());
#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>

namespace qxapp {

class ModelState {
public:
    enum class Case { downloading, failed, missing, ready };

    ModelState() = default;  // missing
    static ModelState downloading(double fraction, int64_t totalBytes) {
        ModelState s(Case::downloading);
        s.fraction_ = fraction;
        s.totalBytes_ = totalBytes;
        return s;
    }
    static ModelState failed(QString message) {
        ModelState s(Case::failed);
        s.message_ = std::move(message);
        return s;
    }
    static ModelState missing() { return ModelState(Case::missing); }
    static ModelState ready() { return ModelState(Case::ready); }

    Case kind() const { return case_; }
    bool isDownloading() const { return case_ == Case::downloading; }
    bool isReady() const { return case_ == Case::ready; }
    // Payloads; zero or empty for the other cases.
    double fraction() const { return fraction_; }
    int64_t totalBytes() const { return totalBytes_; }
    const QString& message() const { return message_; }

    bool operator==(const ModelState&) const = default;

private:
    explicit ModelState(Case c) : case_(c) {}
    Case case_ = Case::missing;
    double fraction_ = 0;
    int64_t totalBytes_ = 0;
    QString message_;
};

}  // namespace qxapp

Q_DECLARE_METATYPE(qxapp::ModelState)
