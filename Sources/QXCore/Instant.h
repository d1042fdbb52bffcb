// A moment in time, the engine's one time type: file dates, journal dates, capture times.
// Instants carry millisecond precision when stored, but are kept at full clock precision.
#pragma once

#include <chrono>

namespace qx {

using Instant = std::chrono::system_clock::time_point;

}  // namespace qx
