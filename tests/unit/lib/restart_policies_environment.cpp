// The unit tests run the watchers of a dead core (status poller, network monitor) as the
// program does: with the restart policy the assembly installs at start.
#include <gtest/gtest.h>

#include "lib/restart_policies.h"

namespace {

class RestartPolicies : public ::testing::Environment {
public:
    void SetUp() override { corvessa::lib::install_restart_policies(); }
};

[[maybe_unused]] ::testing::Environment* const kRestartPolicies =
    ::testing::AddGlobalTestEnvironment(new RestartPolicies);

}  // namespace
