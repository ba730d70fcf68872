// The real run time: no timing is measured here, only who runs what.
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include "core/thread_runtime.hpp"
#include "fakes/manual_runtime.hpp"

namespace penvasto {
namespace {

using namespace std::chrono_literals;

TEST(ThreadRuntimeTest, RunsTasksOffTheCallersThread) {
    ThreadRuntime runtime;
    std::promise<std::thread::id> ran;
    runtime.spawn([&] { ran.set_value(std::this_thread::get_id()); });
    EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
}

// Service calls block for as long as a stream lasts: busy workers must not
// keep a new task waiting.
TEST(ThreadRuntimeTest, BlockedTasksDoNotStarveNewOnes) {
    ThreadRuntime runtime;
    std::latch release(1);
    std::latch blocked(4);
    for (int i = 0; i < 4; ++i)
        runtime.spawn([&] {
            blocked.count_down();
            release.wait();
        });
    blocked.wait();
    std::promise<void> fifth;
    runtime.spawn([&] { fifth.set_value(); });
    fifth.get_future().wait();
    release.count_down();
}

// A pending delay holds no worker: with a single worker, tasks still run
// while an hour-long timer waits.
TEST(ThreadRuntimeTest, WaitingTimersHoldNoWorker) {
    auto runtime = std::make_unique<ThreadRuntime>(1);
    std::atomic<bool> late_ran{false};
    runtime->spawn_after(1h, [&] { late_ran = true; });
    std::promise<void> now;
    runtime->spawn([&] { now.set_value(); });
    now.get_future().wait();
    std::promise<void> soon;
    runtime->spawn_after(0ms, [&] { soon.set_value(); });
    soon.get_future().wait();
    runtime.reset();  // ends without waiting for the hour
    EXPECT_FALSE(late_ran);
}

TEST(ThreadRuntimeTest, TasksFromManyThreadsAllRun) {
    std::atomic<int> count{0};
    {
        ThreadRuntime runtime(4);
        std::latch done(400);
        std::vector<std::thread> callers;
        for (int t = 0; t < 4; ++t)
            callers.emplace_back([&] {
                for (int i = 0; i < 50; ++i) {
                    runtime.spawn([&] { ++count, done.count_down(); });
                    runtime.spawn_after(std::chrono::milliseconds(i % 3), [&] { ++count, done.count_down(); });
                }
            });
        for (auto& c : callers) c.join();
        done.wait();
    }
    EXPECT_EQ(count.load(), 400);
}

TEST(ManualRuntimeTest, AdvanceRunsDueTimersInOrderWithWhatTheyQueue) {
    testing::ManualRuntime runtime;
    std::vector<std::string> order;
    runtime.spawn_after(3s, [&] { order.push_back("3s"); });
    runtime.spawn_after(1s, [&] {
        order.push_back("1s");
        runtime.spawn([&] { order.push_back("queued by 1s"); });
        runtime.spawn_after(1s, [&] { order.push_back("2s"); });
    });
    runtime.advance(2500ms);
    EXPECT_EQ(order, (std::vector<std::string>{"1s", "queued by 1s", "2s"}));
    runtime.advance(500ms);
    EXPECT_EQ(order.back(), "3s");
}

}  // namespace
}  // namespace penvasto
