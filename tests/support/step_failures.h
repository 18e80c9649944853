#pragma once
// Each step of an exchange failing in turn, as Beast's own tests fail the
// n-th operation of a stream: n = 1, 2, ... until an exchange succeeds in
// spite of its count. Every failed exchange must give exactly one
// "exception: " line naming the host and port and the step, print nothing
// on the console, return -1 and keep the last text; the exchange after it,
// without faults, must succeed.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "asr/asr_client.h"
#include "asr/transport.h"

namespace kova::test {

struct ExchangeOutcome {
    int result;
    std::string out, err;
};

// exchange(reply text) queues that reply on the server, runs one exchange
// and returns its outcome. Returns the steps that failed (the words before
// " with host:port").
template <typename Exchange>
std::set<std::string> FailEachOperationInTurn(AsrClient& client, const std::string& hostPort, Exchange&& exchange) {
    std::set<std::string> steps;
    const std::size_t kMostOperations = 200;  // far more than any exchange makes
    for (std::size_t n = 1; n <= kMostOperations; ++n) {
        SCOPED_TRACE("operation " + std::to_string(n));
        client.SetFaults(nullptr);
        const ExchangeOutcome primed = exchange("previous");
        EXPECT_EQ(primed.result, 0) << "the exchange after a failed one failed: " << primed.err;
        FailCount faults(n);
        client.SetFaults(&faults);
        const ExchangeOutcome o = exchange("next 3");
        client.SetFaults(nullptr);
        if (o.result == 0) {
            // Operations went on past n: this n failed nothing the reply
            // depends on (or was never reached), and the table is complete.
            EXPECT_EQ(client.LastText(), "next 3");
            EXPECT_EQ(o.err, "");
            return steps;
        }
        EXPECT_EQ(o.result, -1);
        EXPECT_EQ(o.out, "") << "nothing published";
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << "one line: " << o.err;
        EXPECT_EQ(o.err.rfind("exception: ", 0), 0u) << o.err;
        const std::size_t at = o.err.find(" with " + hostPort + ": ");
        EXPECT_NE(at, std::string::npos) << "names neither host:port nor the step: " << o.err;
        if (at != std::string::npos) steps.insert(o.err.substr(11, at - 11));
        EXPECT_EQ(client.LastText(), "previous");
    }
    ADD_FAILURE() << "no exchange succeeded within " << kMostOperations << " operations";
    return steps;
}

}  // namespace kova::test
