#include "support/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace tessaly {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<Runtime> make_runtime(unsigned workers = 0) {
  auto runtime = Runtime::create(workers);
  EXPECT_TRUE(runtime) << runtime.error().chain();
  return std::move(*runtime);
}

TEST(RuntimeTest, OneWorkerPerProcessorByDefault) {
  auto runtime = make_runtime();
  EXPECT_GE(runtime->worker_count(), 1u);
  EXPECT_LE(runtime->worker_count(), std::thread::hardware_concurrency());
}

TEST(RuntimeTest, RunAllReturnsResultsInOrder) {
  auto runtime = make_runtime(2);
  std::vector<std::function<int(std::stop_token)>> jobs;
  for (int i = 0; i < 20; ++i) {
    jobs.push_back([i](std::stop_token) {
      std::this_thread::sleep_for(std::chrono::milliseconds((20 - i) % 3));
      return i * i;
    });
  }
  const auto results = run_all(*runtime, std::move(jobs));
  ASSERT_EQ(results.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(results[i], i * i);
  EXPECT_TRUE(run_all(*runtime, std::vector<std::function<int(std::stop_token)>>{}).empty());
}

TEST(RuntimeTest, BlockingJobsThatWaitForEachOtherDoNotStarveAOneWorkerPool) {
  auto runtime = make_runtime(1);
  std::latch all_started(4);
  std::vector<std::function<Result<int>(std::stop_token)>> jobs;
  for (int i = 0; i < 4; ++i) {
    jobs.push_back([&all_started, i](std::stop_token) -> Result<int> {
      all_started.count_down();
      all_started.wait();
      return i;
    });
  }
  const auto results = run_all(*runtime, std::move(jobs));
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(*results[3], 3);
}

// Waits until stop is requested; the test's own deadline bounds it.
bool wait_for_stop(const std::stop_token& token) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!token.stop_requested()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(RuntimeTest, DeadlineRequestsStopAndAwaitsStragglers) {
  auto runtime = make_runtime(2);
  std::vector<std::function<std::string(std::stop_token)>> jobs;
  jobs.push_back([](std::stop_token) { return std::string("quick"); });
  jobs.push_back([](std::stop_token token) {
    return std::string(wait_for_stop(token) ? "stopped" : "never stopped");
  });
  const auto results = run_all(*runtime, std::move(jobs), 50ms);
  EXPECT_EQ(results, (std::vector<std::string>{"quick", "stopped"}));
  EXPECT_FALSE(runtime->stop_token().stop_requested());  // only this group was stopped
}

TEST(RuntimeTest, RuntimeStopReachesRunningJobs) {
  auto runtime = make_runtime(2);
  std::atomic<bool> started{false};
  auto spawned = runtime->spawn([&](std::stop_token token) {
    started = true;
    return wait_for_stop(token);
  });
  std::thread stopper([&] {
    while (!started) std::this_thread::sleep_for(1ms);
    runtime->request_stop();
  });
  std::vector<std::function<bool(std::stop_token)>> jobs;
  jobs.push_back([](std::stop_token token) { return wait_for_stop(token); });
  const auto results = run_all(*runtime, std::move(jobs));
  stopper.join();
  EXPECT_TRUE(results[0]);
  ASSERT_EQ(spawned.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(spawned.get());
}

TEST(RuntimeTest, DropRunsQueuedJobsWithStopRequested) {
  std::atomic<int> saw_stop{0};
  {
    auto runtime = make_runtime(1);
    for (int i = 0; i < 3; ++i) {
      runtime->post([&](std::stop_token token) { saw_stop += wait_for_stop(token) ? 1 : 0; });
    }
  }
  EXPECT_EQ(saw_stop.load(), 3);
}

TEST(RuntimeTest, GlobalIsClearedWhenDropped) {
  {
    auto runtime = make_runtime(1);
    Runtime::set_global(runtime.get());
    EXPECT_EQ(Runtime::global(), runtime.get());
  }
  EXPECT_EQ(Runtime::global(), nullptr);
}

}  // namespace
}  // namespace tessaly
