#include "QXAI/MemoryBudget.h"
#include "QXAI/ModelCatalog.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace fs = std::filesystem;

namespace {

TEST(ModelCatalog, FoldersLieUnderTheUserDataFolder) {
    qxtest::TempFolder env{qxtest::TempFolder::Environment::standIn};
    EXPECT_EQ(qx::ModelCatalog::rootDirectory(), env.dataHome() / "Quillmere" / "Models");
    EXPECT_EQ(qx::ModelCatalog::describer.directory(),
              env.dataHome() / "Quillmere" / "Models" / "mlx-community--Qwen3.5-4B-MLX-4bit");
    EXPECT_EQ(qx::ModelCatalog::folderName("a/b/c"), "a--b--c");

    // Without XDG_DATA_HOME the XDG default under HOME applies.
    unsetenv("XDG_DATA_HOME");
    // The root changes as soon as the variable is gone, so the path must be worked out from the
    // environment on each call and not cached.
    EXPECT_EQ(qx::ModelCatalog::rootDirectory(), env.home() / ".local/share/Quillmere/Models");
    EXPECT_FALSE(fs::exists(qx::ModelCatalog::rootDirectory())) << "the catalog never creates folders";
}

TEST(ModelCatalog, InstalledMeansTheMarkerExists) {
    qxtest::TempFolder env{qxtest::TempFolder::Environment::standIn};
    const auto& spec = qx::ModelCatalog::embedder;
    EXPECT_FALSE(spec.isInstalled());

    qxtest::writeFile(spec.directory() / "model.safetensors", "weights");
    qxtest::writeFile(spec.directory() / "config.json", "{}");
    EXPECT_FALSE(spec.isInstalled()) << "weights without the marker are a partial install";

    fs::create_directories(spec.directory() / ".complete");
    EXPECT_TRUE(spec.isInstalled()) << "a folder named .complete counts: existence alone";
    // The folder is empty, so remove can take it away and free the name for a file.
    fs::remove(spec.directory() / ".complete");
    qxtest::writeFile(spec.directory() / ".complete", "");
    EXPECT_TRUE(spec.isInstalled());
    EXPECT_FALSE(qx::ModelCatalog::describer.isInstalled());
}

TEST(ModelCatalog, SpecsAndOrder) {
    ASSERT_EQ(qx::ModelCatalog::all().size(), 2u);
    EXPECT_EQ(qx::ModelCatalog::all()[0], qx::ModelCatalog::describer);
    EXPECT_EQ(qx::ModelCatalog::all()[1], qx::ModelCatalog::embedder);
    EXPECT_EQ(qx::ModelCatalog::describer.approxBytes, 3061000000);
    EXPECT_EQ(qx::ModelCatalog::embedder.repo, "mlx-community/embeddinggemma-2-4bit");

    // The two specs differ only in their number, so equality must look beyond the repository name.
    // The set is given three items and keeps two, as the repeated a is a duplicate.
    qx::ModelSpec a{"x/y", 1}, b{"x/y", 2};
    EXPECT_NE(a, b);
    std::unordered_set<qx::ModelSpec> set{a, b, a};
    EXPECT_EQ(set.size(), 2u);
}

TEST(MemoryBudget, AppliesLimitsTrimsAndReportsUse) {
    auto& limits = qx::RuntimeLimits::shared();
    qx::MemoryBudget::apply();
    // Applying twice must leave the same limits as applying once: 256 MiB of cache and 8 GiB in
    // total.
    qx::MemoryBudget::apply();
    EXPECT_EQ(limits.cacheLimitBytes(), 268435456);
    EXPECT_EQ(limits.memoryLimitBytes(), 8589934592);

    // The runtime's own pool may be registered and counted: stand in for it, then put it back.
    int trims = 0;
    // The callback captures locals by reference, so the earlier one must be restored before this
    // test returns.
    auto previous = limits.setTrimCallback([&] {
        ++trims;
        limits.addCacheBytes(-limits.cacheBytes());
    });
    // The counters accept only differences, so each target is reached by adding target minus
    // current. Active use becomes 1572864 bytes, or 1.5 MiB, which is reported as 1; with 4 MiB of
    // cache the 5.5 is reported as 5.
    const int64_t active = limits.activeBytes(), cached = limits.cacheBytes();
    limits.addActiveBytes(1572864 - active);
    limits.addCacheBytes(-cached);
    EXPECT_EQ(qx::MemoryBudget::usedMegabytes(), 1);

    limits.addCacheBytes(4 << 20);
    EXPECT_EQ(qx::MemoryBudget::usedMegabytes(), 5);
    qx::MemoryBudget::trim();
    EXPECT_EQ(trims, 1);
    EXPECT_EQ(qx::MemoryBudget::usedMegabytes(), 1);

    // The current values are read again here because trimming changed the cache count.
    limits.addActiveBytes(active - limits.activeBytes());
    limits.addCacheBytes(cached - limits.cacheBytes());
    limits.setTrimCallback(std::move(previous));
}

}  // namespace
