// Random (version 4) UUIDs, written as upper-case text "8-4-4-4-12" as the journal stores them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qx {

class Uuid {
public:
    Uuid() = default;  // the nil UUID
    static Uuid random();
    // Accepts either letter case; anything else gives no value.
    static std::optional<Uuid> parse(std::string_view text);

    std::string text() const;  // upper case
    bool isNil() const;
    const std::array<uint8_t, 16>& bytes() const { return bytes_; }

    auto operator<=>(const Uuid&) const = default;

private:
    std::array<uint8_t, 16> bytes_{};
};

}  // namespace qx

template <>
struct std::hash<qx::Uuid> {
    size_t operator()(const qx::Uuid& id) const noexcept {
        size_t h = 1469598103934665603ULL;
        for (uint8_t b : id.bytes()) h = (h ^ b) * 1099511628211ULL;
        return h;
    }
};
