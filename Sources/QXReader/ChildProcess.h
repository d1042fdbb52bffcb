// Runs a helper program directly (no shell: the arguments are passed as they are, so a file
// name can never become a command), with stdin and stderr on /dev/null, a time limit and a
// cap on the output kept. The child is killed when either limit is reached. Thread-safe.
//
//   auto out = qx::runProcess({"catdoc", "-w", path}, std::chrono::seconds(10), 8 << 20);
//   if (out && out->exitStatus == 0) use(out->output);
#pragma once

#include "QXCore/Error.h"

#include <chrono>
#include <string>
#include <vector>

namespace qx {

struct ProcessResult {
    int exitStatus = -1;  // the exit code, or -1 when the child was killed or crashed
    std::string output;   // standard output, at most the cap
    bool timedOut = false;
    bool truncated = false;  // output passed the cap and the child was stopped
};

// The program is looked up on PATH. Fails only when the child cannot be started.
Result<ProcessResult> runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                                 size_t outputCap);

}  // namespace qx
