// Checked reads of a model's config.json. The file comes with a download, so every value is
// checked for type and range before the runtime sizes buffers, divides or casts with it.
//
//   ConfigReader c(folder.textConfig());
//   const int64_t hidden = c.integer("hidden_size", 1, 1 << 16);          // required
//   const int64_t window = c.integer("sliding_window", 0, 0, 1 << 20);    // optional, default 0
//   const double theta = c.number("rope_theta", 10000.0, 1.0, 1e12);
//   if (auto st = c.status(); !st) return st.error();
//
// A read that fails returns its fallback (or the range's low end) and records the first failure,
// so a loader reads everything it needs and checks once. A required key that is missing gives
// "Configurazione del modello incompleta: <key>"; a value of the wrong type or out of range
// "Configurazione del modello non valida: <key>". Not thread-safe (one reader per load).
#pragma once

#include "QXCore/Error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qx::runtime {

class ConfigReader {
public:
    // `settings` must outlive the reader; a non-object reads as empty.
    explicit ConfigReader(const nlohmann::json& settings) : settings_(settings) {}

    int64_t integer(const std::string& key, int64_t min, int64_t max);
    int64_t integer(const std::string& key, int64_t fallback, int64_t min, int64_t max);
    double number(const std::string& key, double fallback, double min, double max);
    bool flag(const std::string& key, bool fallback);
    std::string text(const std::string& key, const std::string& fallback);

    // Records a failure the caller found itself (sizes that do not fit together, ...).
    void refuse(const std::string& key);

    bool ok() const { return !failure_; }
    Status status() const;

private:
    const nlohmann::json* find(const std::string& key) const;
    void fail(const std::string& message);

    const nlohmann::json& settings_;
    std::optional<Error> failure_;
};

}  // namespace qx::runtime
