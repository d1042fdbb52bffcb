/*
 * Looks up one key at a time, checks the value's type and range, and falls back to a usable value
 * when the check fails. Failures do not interrupt reading: the first is stored and handed out by
 * status(), so results count only once that has been checked.
 */
#include "QXAI/Runtime/Weights/ConfigReader.h"

#include <cmath>

namespace qx::runtime {

// An absent key, an explicit null and settings that are not an object all give nullptr, so callers
// treat them alike as not given.
const nlohmann::json* ConfigReader::find(const std::string& key) const {
    if (!settings_.is_object()) return nullptr;
    auto it = settings_.find(key);
    return it == settings_.end() || it->is_null() ? nullptr : &*it;
}

void ConfigReader::fail(const std::string& message) {
    if (!failure_) failure_ = Error(message);
}

void ConfigReader::refuse(const std::string& key) {
    fail("Configurazione del modello non valida: " + key);
}

Status ConfigReader::status() const {
    if (failure_) return *failure_;
    return {};
}

int64_t ConfigReader::integer(const std::string& key, int64_t min, int64_t max) {
    if (!find(key)) {
        fail("Configurazione del modello incompleta: " + key);
        return min;
    }
    return integer(key, min, min, max);
}

int64_t ConfigReader::integer(const std::string& key, int64_t fallback, int64_t min, int64_t max) {
    const nlohmann::json* v = find(key);
    // The fallback is returned without a range check, so a caller that computes one must keep it
    // in range itself.
    if (!v) return fallback;
    // 64.0 is written by some converters where 64 is meant.
    int64_t value = 0;
    if (v->is_number_integer()) {
        // Above INT64_MAX the conversion to int64_t would turn negative and the message would
        // depend on the wrapped value, so it is refused first.
        if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(INT64_MAX)) {
            refuse(key);
            return fallback;
        }
        value = v->get<int64_t>();
    } else if (v->is_number_float() && std::nearbyint(v->get<double>()) == v->get<double>() &&
               std::fabs(v->get<double>()) < 9e15) {
        // The 9e15 limit lies just under 2^53, where doubles still hold each whole number exactly;
        // infinity passes the rounding test but fails this limit, and NaN fails the rounding test.
        value = int64_t(v->get<double>());
    } else {
        refuse(key);
        return fallback;
    }
    if (value < min || value > max) {
        refuse(key);
        return fallback;
    }
    return value;
}

double ConfigReader::number(const std::string& key, double fallback, double min, double max) {
    const nlohmann::json* v = find(key);
    if (!v) return fallback;
    if (!v->is_number()) {
        refuse(key);
        return fallback;
    }
    const double value = v->get<double>();
    // NaN compares false against both bounds, so only the isfinite test catches it.
    if (!std::isfinite(value) || value < min || value > max) {
        refuse(key);
        return fallback;
    }
    return value;
}

bool ConfigReader::flag(const std::string& key, bool fallback) {
    const nlohmann::json* v = find(key);
    if (!v) return fallback;
    if (!v->is_boolean()) {
        refuse(key);
        return fallback;
    }
    return v->get<bool>();
}

std::string ConfigReader::text(const std::string& key, const std::string& fallback) {
    const nlohmann::json* v = find(key);
    if (!v) return fallback;
    if (!v->is_string()) {
        refuse(key);
        return fallback;
    }
    return v->get<std::string>();
}

}  // namespace qx::runtime
