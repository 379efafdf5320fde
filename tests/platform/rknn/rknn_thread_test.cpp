// Distinct contexts are independent: threads each driving their own context, of either model
// kind, see only their own inputs and outputs while others are created and destroyed.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "rknn_api.h"
#include "rknn_fixture.h"
#include "rknn_host.h"
#include "rknn_test_support.h"

using rknn_test::Context;

namespace {

// Shared by both workers, so the two kinds of model overlap for a similar number of rounds.
constexpr int kRounds = 40;

// scale_nchw: y = x * 0.5 + 1; each thread feeds its own constant.
void onnxWorker(const std::string &model, int id, std::atomic<int> &failures) {
    // One context serves all rounds, so state left from an earlier round would show up as well as
    // state from another thread.
    Context c;
    if (c.init(model) != RKNN_SUCC) {
        ++failures;
        return;
    }
    for (int round = 0; round < kRounds; ++round) {
        // Thread 0 feeds 0 to 39 and thread 1 feeds 100 to 139, so a value from the other context
        // can never pass for its own. Halving and adding 1 is exact in float for these, for
        // example 139 gives 70.5, which allows comparing with equality.
        const float v = static_cast<float>(id * 100 + round);
        std::vector<float> x(60, v);
        rknn_input in = rknn_test::input(x.data(), 240, RKNN_TENSOR_FLOAT32, RKNN_TENSOR_NCHW);
        if (rknn_inputs_set(c.id, 1, &in) != RKNN_SUCC || rknn_run(c.id, nullptr) != RKNN_SUCC) {
            ++failures;
            continue;
        }
        const auto outs = rknn_test::floatOutputs(c.id, 1);
        if (outs.size() != 1 || outs[0] != std::vector<float>(60, v * 0.5f + 1)) ++failures;
        std::vector<float> kept(60);
        // Reads back the input the context holds, 60 floats or 240 bytes, which catches a mixed-up
        // input even when the output came out right.
        if (rknn_host_last_input(c.id, 0, kept.data(), 240) != 240 || kept != x) ++failures;
    }
}

// A fixture whose run r answers id * 1000 + r (then repeats the last), fresh per round.
void fixtureWorker(int id, std::atomic<int> &failures) {
    rknn_fixture::Model m;
    rknn_fixture::Tensor out;
    out.dims = {4};
    for (int r = 0; r < 3; ++r) out.runs.emplace_back(4, static_cast<float>(id * 1000 + r));
    m.outputs.push_back(out);
    const std::string bytes = rknn_fixture::serialize(m);
    for (int round = 0; round < kRounds; ++round) {
        // Created inside the loop, so contexts keep appearing and vanishing while the other
        // threads are in the middle of their runs, and the answers start again from run 0.
        Context c;
        if (c.init(bytes) != RKNN_SUCC) {
            ++failures;
            continue;
        }
        for (int r = 0; r < 4; ++r) {
            // A failed run gives an empty list, which the size check below counts as one failure.
            const auto outs = rknn_run(c.id, nullptr) == RKNN_SUCC ? rknn_test::floatOutputs(c.id, 1)
                                                                   : std::vector<std::vector<float>>();
            // Four runs over three stored answers: for id 3 they are 3000, 3001, 3002 and 3002
            // again.
            const float expected = static_cast<float>(id * 1000 + std::min(r, 2));
            if (outs.size() != 1 || outs[0] != std::vector<float>(4, expected)) ++failures;
        }
    }
}

TEST(Contexts, ThreadsWithTheirOwnContextsDoNotMeet) {
    const std::string model = rknn_test::net("scale_nchw.onnx");
    const int before = rknn_host_live_contexts();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // std::thread copies its arguments unless they are wrapped, and the counter must be shared.
    // Both referenced objects outlive the threads because of the joins below.
    for (int id = 0; id < 2; ++id) threads.emplace_back(onnxWorker, std::cref(model), id, std::ref(failures));
    for (int id = 2; id < 5; ++id) threads.emplace_back(fixtureWorker, id, std::ref(failures));
    // Asks for the trace length over and over while the workers add their own calls, so the trace
    // is read during concurrent use.
    std::thread tracer([&] {
        for (int i = 0; i < 200; ++i) rknn_host_trace(nullptr, 0);
    });
    for (auto &t : threads) t.join();
    tracer.join();
    // Read only after every join, when no worker can still add to the count and each one's
    // contexts have been destroyed, so the live count must be back at its starting value.
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(rknn_host_live_contexts(), before);
}

}  // namespace
