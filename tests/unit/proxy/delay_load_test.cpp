// "Test all" over a large subscription against the stand-in core answering in 1 ms: every test
// must come back with its delay. Ten thousand requests at once is what the node list sends.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/proxy.h"
#include "unit/proxy/proxy_test_support.h"

namespace corvessa::commands::proxy {
namespace {

using namespace proxy_test;

class ManyNodes : public StandinCoreTest {};

TEST_F(ManyNodes, TenThousandConcurrentDelayTestsAllSucceed) {
    constexpr int kNodes = 10000;
    std::string body = "proxies:\n";
    for (int i = 0; i < kNodes; ++i) body += node("n" + std::to_string(i), "1");
    body += "rules:\n  - MATCH,DIRECT\n";
    start_core(body);

    auto s = test_all_delay(std::nullopt, std::nullopt, 5000);
    ASSERT_TRUE(s.ok()) << s.error().display();
    int nodes = 0;
    int failed = 0;
    for (const auto& r : s->results) {
        if (r.name.front() != 'n') continue;  // the built-ins (DIRECT, REJECT, ...)
        ++nodes;
        if (r.delay <= 0) ++failed;
    }
    EXPECT_EQ(nodes, kNodes);
    EXPECT_EQ(failed, 0) << "of " << kNodes << " delay tests through a core answering in 1 ms";
}

}  // namespace
}  // namespace corvessa::commands::proxy
