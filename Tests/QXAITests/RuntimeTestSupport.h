// Shared bits of the runtime tests: the numpy reference runner and its helpers.
#pragma once

#include "QXAI/Runtime/Kernels.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace qxtest {

// Comparisons with exact references run on the f32 kernels (AVX-512 at most, never the int8
// activations of avx512vnni) for the guard's lifetime; the int8-activation kernel gets its own,
// looser comparison.
struct ExactKernels {
    ExactKernels() {
        qx::runtime::kernels::forceIsa(std::min(qx::runtime::kernels::bestIsa(), qx::runtime::kernels::Isa::avx512));
    }
    ~ExactKernels() { qx::runtime::kernels::forceIsa(qx::runtime::kernels::bestIsa()); }
};

// Debian's interpreter, where python3-numpy installs; a python3 earlier on PATH may lack numpy.
inline std::string python() {
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

inline bool numpyAvailable() {
    static const bool available = std::system((python() + " -c 'import numpy' >/dev/null 2>&1").c_str()) == 0;
    return available;
}

// Runs the script Tests/QXAITests/reference/<script> and returns the numbers it prints.
inline std::vector<double> referenceOutputOf(const std::string& script, const std::vector<std::string>& args) {
    std::string command = python() + " '" QXAI_TEST_SOURCE_DIR "/reference/" + script + "'";
    for (const auto& a : args) command += " '" + a + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    auto j = nlohmann::json::parse(out, nullptr, false);
    if (!j.is_array()) return {};
    return j.get<std::vector<double>>();
}

inline std::vector<double> referenceOutput(const std::vector<std::string>& args) {
    return referenceOutputOf("runtime_reference.py", args);
}

template <typename T>
inline std::string joined(const std::vector<T>& values) {
    std::string s;
    for (const auto& v : values) {
        if (!s.empty()) s += ",";
        s += std::to_string(v);
    }
    return s;
}

// Largest |a − b| relative to the largest |b|.
inline double relativeError(const std::vector<float>& a, const std::vector<double>& b) {
    if (a.size() != b.size() || b.empty()) return INFINITY;
    double maxRef = 1e-12, maxDiff = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        maxRef = std::max(maxRef, std::abs(b[i]));
        maxDiff = std::max(maxDiff, std::abs(double(a[i]) - b[i]));
    }
    return maxDiff / maxRef;
}

}  // namespace qxtest
