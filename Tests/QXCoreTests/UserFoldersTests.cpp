/*
 * Checks that folder lookup takes only absolute paths from the environment: an unset, empty or
 * relative XDG_DATA_HOME falls back to .local/share below the home folder. Variables belong to the
 * whole process, so the tests set them through a scoped guard that restores them.
 */
#include "QXCore/UserFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace qx;

namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        // Copied into a string because the setenv below may invalidate the pointer from getenv. An
        // unset variable leaves old_ without a value, which is not the same as one set to "".
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedVariable() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // The pointer alone is kept, so the name must outlive the guard; the tests pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(UserFolders, RelativeValuesAreIgnored) {
    struct Case {
        const char* home;
        const char* dataHome;
        std::string expected;
    };
    const Case cases[] = {
        {"/tmp/h", nullptr, "/tmp/h/.local/share"},    {"/tmp/h", "", "/tmp/h/.local/share"},
        {"/tmp/h", "rel/data", "/tmp/h/.local/share"}, {"/tmp/h", "/tmp/data", "/tmp/data"},
        {"relative", "/tmp/data", "/tmp/data"},
    };
    for (const Case& c : cases) {
        ScopedVariable home("HOME", c.home);
        ScopedVariable data("XDG_DATA_HOME", c.dataHome);
        EXPECT_EQ(UserFolders::dataHome(), c.expected) << c.home << " " << (c.dataHome ? c.dataHome : "(unset)");
    }
    ScopedVariable home("HOME", "relative/home");
    // The account's entry stands in for an invalid HOME: always an absolute path.
    EXPECT_TRUE(UserFolders::home().empty() || UserFolders::home().front() == '/') << UserFolders::home();
    EXPECT_EQ(UserFolders::dataHome().front(), '/');
}

}  // namespace
