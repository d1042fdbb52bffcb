// A model over fakes for the shell's tests, with both models installed so that a change of
// settings reaches indexing (the fake catalogue counts its refreshes).
#pragma once

#include "Support/AppModelTestSupport.h"

#include "QXAI/ModelCatalog.h"

namespace qxtest {

class ShellTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        for (const auto& spec : qx::ModelCatalog::all()) installModel(spec);
    }

    // A project stored straight in the library, then the lists refreshed.
    void storeProject(const std::string& name, int64_t colorIndex) {
        qx::ProjectRecord project;
        project.name = name;
        project.colorIndex = colorIndex;
        ASSERT_TRUE(model->library().save(project));
        model->refresh();
    }
};

}  // namespace qxtest
