// The worker threads that run the program's tasks.
#include "shell/core/task_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Generous: the checks wait for events, this only ends a test that would hang.
constexpr auto kPatience = 60s;

// Tasks that hold their worker until released, counting those that began and ended.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0, finished = 0;
    bool open = false;

    shell::TaskPool::Task blocking() {
        return [this] {
            std::unique_lock lock(mutex);
            ++started;
            changed.notify_all();
            changed.wait(lock, [&] { return open; });
            ++finished;
            changed.notify_all();
        };
    }
    bool wait_until(const std::function<bool()>& condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kPatience, condition);
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(TaskPool, TasksThatBlockNeverHoldBackTheNext) {
    shell::TaskPool pool;
    Gate gate;
    // Each round submits while all the earlier tasks are still blocked.
    for (int blocked = 1; blocked <= 8; ++blocked) {
        pool.submit(gate.blocking());
        ASSERT_TRUE(gate.wait_until([&] { return gate.started == blocked; }))
            << "task " << blocked << " did not start while " << blocked - 1 << " were blocked";
    }
    gate.release();
    ASSERT_TRUE(gate.wait_until([&] { return gate.finished == 8; }));
}

TEST(TaskPool, IdleWorkersEndAndNewTasksStillRun) {
    shell::TaskPool pool(20ms);
    Gate gate;
    gate.release();
    for (int round = 1; round <= 2; ++round) {
        pool.submit(gate.blocking());
        pool.submit(gate.blocking());
        ASSERT_TRUE(gate.wait_until([&] { return gate.finished == 2 * round; }));
        EXPECT_TRUE(eventually([&] { return pool.workers() == 0; })) << "round " << round;
    }
}

TEST(TaskPool, AFailedTaskLeavesThePoolWorking) {
    shell::TaskPool pool;
    Gate gate;
    gate.release();
    // An exception leaving a task on its thread would end the process.
    pool.submit([] { throw std::runtime_error("broken"); });
    pool.submit([] { throw 7; });
    for (int i = 0; i < 4; ++i) pool.submit(gate.blocking());
    ASSERT_TRUE(gate.wait_until([&] { return gate.finished == 4; }));
}

TEST(TaskPool, TheEndDoesNotWaitForABlockedTask) {
    Gate gate;
    {
        shell::TaskPool pool;
        pool.submit(gate.blocking());
        ASSERT_TRUE(gate.wait_until([&] { return gate.started == 1; }));
    }  // would never return if it joined the blocked worker
    gate.release();
    ASSERT_TRUE(gate.wait_until([&] { return gate.finished == 1; }));
}

TEST(TaskPool, StopJoinsTheWorkersThatEndAndRunsNothingAfter) {
    Gate gate;
    shell::TaskPool pool;
    pool.submit(gate.blocking());
    pool.submit(gate.blocking());
    ASSERT_TRUE(gate.wait_until([&] { return gate.started == 2; }));
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        gate.release();
    });
    EXPECT_TRUE(pool.stop(std::chrono::steady_clock::now() + kPatience));
    releaser.join();
    EXPECT_EQ(gate.finished, 2);
    EXPECT_EQ(pool.workers(), 0u);
    // A task given after the end is let go unrun, and what it holds with it.
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    pool.submit([held = std::move(held)] { ++*held; });
    EXPECT_TRUE(watch.expired());
}

TEST(TaskPool, StopGivesUpOnAWorkerPastTheDeadline) {
    Gate gate;
    {
        shell::TaskPool pool;
        pool.submit(gate.blocking());
        ASSERT_TRUE(gate.wait_until([&] { return gate.started == 1; }));
        EXPECT_FALSE(pool.stop(std::chrono::steady_clock::now() + 20ms));
        pool.submit([] { FAIL() << "a task ran after the pool stopped"; });
    }
    gate.release();
    ASSERT_TRUE(gate.wait_until([&] { return gate.finished == 1; }));
}

}  // namespace
