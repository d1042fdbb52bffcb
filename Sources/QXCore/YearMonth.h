// A calendar month named by its year and month number (1...12): the month of a document,
// the months a text mentions. A plain value, hashable.
#pragma once

#include <cstdint>
#include <functional>

namespace qx {

struct YearMonth {
    int year = 0;
    int month = 0;
    bool operator==(const YearMonth&) const = default;
};

}  // namespace qx

template <>
struct std::hash<qx::YearMonth> {
    size_t operator()(const qx::YearMonth& ym) const noexcept {
        return std::hash<int64_t>{}(int64_t(ym.year) * 16 + ym.month);
    }
};
