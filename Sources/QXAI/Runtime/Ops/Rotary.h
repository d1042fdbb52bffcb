// Rotary positions for every architecture, written once. A head turns in groups of rotate-half
// pairs: in a group starting at `offset` with pairs `half` apart, pair j is (offset + j,
// offset + half + j) and turns by position[component j] · inverseFrequency[j]. The modes:
//
//   Rotary::half(D, dims, theta)           pairs (j, j + dims/2) on the first dims of a head
//   Rotary::proportional(D, partial, θ)    pairs (j, j + D/2); only the first partial · D/2 turn
//   Rotary::multimodal(D, dims, θ, s, il)  like half, pairs given to time/height/width by sections
//   Rotary::planeHalves(D, θ)              2-D: first half of a head by column, second by row
//   Rotary::planeQuarters(D, θ)            2-D: pairs (j, j + D/2), the first D/4 by row, then column
//
// Angles are computed once per position (cos and sin interleaved per pair) and shared by every
// head and every layer of the same rotary:
//
//   auto table = rotary.table(positions, n);      // n × pairs() × 2
//   rotary.apply(q, n, heads, table.data());      // q: [n][heads][D]
//   rotary.angles(position, cosSin); rotary.rotate(head, cosSin);   // one token, one head
//
// Immutable after construction: thread-safe.
#pragma once

#include "QXAI/Runtime/Models/Model.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qx::runtime {

class Rotary {
public:
    // Which component of a PositionId turns a pair.
    enum Component : uint8_t { time = 0, height = 1, width = 2 };

    Rotary() = default;
    static Rotary half(int headDim, int rotaryDims, double theta);
    static Rotary proportional(int headDim, double partial, double theta);
    // Sections give the pairs of time, height and width in turn; interleaved, height takes pairs
    // 1, 4, 7, … below 3·sections[1] and width 2, 5, 8, … below 3·sections[2].
    static Rotary multimodal(int headDim, int rotaryDims, double theta, std::array<int, 3> sections, bool interleaved);
    // Pictures: a patch's row is its position's `h`, its column its `w`.
    static Rotary planeHalves(int headDim, double theta);
    static Rotary planeQuarters(int headDim, double theta);

    int headDim() const { return headDim_; }
    int pairs() const { return int(inverseFrequency_.size()); }

    // cos and sin of every pair at one position (pairs() × 2 floats).
    void angles(const PositionId& position, float* cosSin) const;
    // The angles of `count` positions, one row each.
    std::vector<float> table(const PositionId* positions, int count) const;
    // The angles of positions 0 … count − 1 (all components equal), for texts.
    std::vector<float> consecutiveTable(int count) const;

    // One head turned by one position's angles.
    void rotate(float* head, const float* cosSin) const;
    // x: [rows][heads][headDim]; row r turned by table row r.
    void apply(float* x, int rows, int heads, const float* table) const;
    // As above with row r turned by table row positions[r].t (a consecutiveTable()).
    void applyAt(float* x, int rows, int heads, const PositionId* positions, const float* table) const;
    // As above with the angles computed row by row.
    void apply(float* x, int rows, int heads, const PositionId* positions) const;

private:
    struct Group {
        int offset = 0, half = 0, firstPair = 0, count = 0;
    };
    void addGroup(int offset, int half, int count);

    int headDim_ = 0;
    std::vector<Group> groups_;
    std::vector<double> inverseFrequency_;  // per pair, groups in order
    std::vector<uint8_t> component_;        // per pair
};

}  // namespace qx::runtime
