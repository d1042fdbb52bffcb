// Crash tests: a "victim" test in this program, started again as a process of its own, works
// on a library until the crash test kills it with SIGKILL; the crash test then checks that
// the library is sound and the work resumes.
//
//   TEST(XCrashVictim, WorksUntilKilled) {                 // the victim
//       auto victim = qxtest::crashVictim();
//       if (!victim) GTEST_SKIP() << "only run by the crash test";
//       ASSERT_TRUE(victim->library);
//       ... start the work on victim->library and victim->folder ...
//       for (;;) pause();
//   }
//   ASSERT_TRUE(killVictimMidWork("XCrashVictim.WorksUntilKilled", libraryPath, folder));
#pragma once

#include "QXIndex/Library.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace qxtest {

struct CrashVictim {
    std::shared_ptr<qx::Library> library;  // null when it could not be opened
    std::string folder;
};

// In the victim: its library, opened (and marked ready for the crash test to watch) and the
// folder to work on; nothing when this process was not started by killVictimMidWork.
std::optional<CrashVictim> crashVictim();

// Starts this program again running only `victimTest` on `libraryPath` and `folder`, waits
// until the library holds `rows` files, kills the victim without warning and removes the
// temporary home it leaves behind. The victim is killed in every case; false when it never
// got that far within `limit`.
bool killVictimMidWork(const std::string& victimTest, const std::string& libraryPath, const std::string& folder,
                       int64_t rows = 30, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace qxtest
