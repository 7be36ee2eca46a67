/*
 * Checks how many threads the shared pool starts, by queueing tasks through a group on the global
 * queues and waiting for the group with a time limit. One case floods the pool with tasks that
 * finish at once, the other fills it with tasks that cannot finish until a later one runs.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/dispatch/Group.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/detail/WorkerPool.h"
#include "testing/Patience.h"

using namespace dispatch;
using detail::WorkerPool;

namespace {

TEST(WorkerPoolTest, ABurstOfShortTasksStartsNoMoreThreadsThanThePoolsSize) {
    auto& pool = WorkerPool::shared();
    // The pool is shared by the process and may have started threads already, so the test compares
    // the counter's growth, not its value.
    const uint64_t before = pool.threadsStartedForTesting();
    auto group = Group::create();
    std::atomic<int> ran{0};
    for (int task = 0; task < 10'000; ++task) {
        group->async(globalQueue(task % 2 ? Priority::Default : Priority::Background), [&ran] { ++ran; });
    }
    ASSERT_TRUE(group->wait(vedtest::kHangSeconds));
    EXPECT_EQ(ran, 10'000);
    EXPECT_LE(pool.threadsStartedForTesting() - before, uint64_t(WorkerPool::size()));
}

TEST(WorkerPoolTest, TasksThatWaitForALaterOneGetAThreadBeyondThePoolsSize) {
    // Every thread of the pool blocked on a task still waiting behind them: only a thread
    // beyond the size runs it.
    const int blocked = WorkerPool::size() + 2;
    Semaphore released;
    auto group = Group::create();
    for (int task = 0; task < blocked; ++task) {
        group->async(globalQueue(Priority::Default), [&released] { (void)released.wait(vedtest::kHangSeconds); });
    }
    // One signal for each waiter: with a size of 4, six tasks block and this seventh signals six
    // times.
    group->async(globalQueue(Priority::Default), [&released, blocked] {
        for (int task = 0; task < blocked; ++task) released.signal();
    });
    EXPECT_TRUE(group->wait(vedtest::kHangSeconds));
}

}  // namespace
