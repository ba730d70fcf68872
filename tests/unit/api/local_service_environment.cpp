// Ends the shared local writing service once every test has run.
#include <gtest/gtest.h>

#include "fakes/local_writing_service.hpp"

namespace {

class LocalServiceEnvironment final : public ::testing::Environment {
public:
    void TearDown() override { penvasto::testing::LocalWritingService::stop_shared(); }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new LocalServiceEnvironment);

}  // namespace
