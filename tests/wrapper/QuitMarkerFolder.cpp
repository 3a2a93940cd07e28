// Every test of this program that starts a quit monitor looks for the quit marker in a folder of
// its own process: a marker one test plants cannot stop another test's run.
#include <memory>

#include <gtest/gtest.h>

#include "support/TestFiles.h"
#include "wrapper/WrapperTestHooks.h"

namespace {

class QuitMarkerFolder : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_folder.reset(new testfiles::TempDir("ywquit"));
        wrapper_internal::SetQuitMarkerPath(*m_folder / "YWBKPRSTWRAPPER_EXIT_IMMEDIATELY");
    }
    void TearDown() override
    {
        wrapper_internal::SetQuitMarkerPath("");
        m_folder.reset();
    }

private:
    std::unique_ptr<testfiles::TempDir> m_folder;
};

::testing::Environment* const g_quitMarkerFolder = ::testing::AddGlobalTestEnvironment(new QuitMarkerFolder);

} // namespace
