/*
 * Tests the Runtime worker pool and run_all, which runs a list of stop-aware jobs and returns
 * their results in list order. make_runtime creates a pool, with 0 workers as the default size,
 * and records any creation error. The tests cover thread-start failure in a child process, result
 * order, jobs that block on each other, stops that come from a deadline, the caller, the runtime
 * or its destruction, and the global and current runtime. Tests that set a global clear it again,
 * since the fallback test expects none at its start.
 */
#include "support/runtime.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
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

TEST(RuntimeTest, CreateReportsTheOsErrorWhenAThreadCannotStart) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than this test leaves";
#else
  // In a child process, cap the address space just above what is in use: a new thread's stack
  // cannot be mapped, as on a system out of resources.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // The address-space cap is set only in the forked child, so the test process itself keeps its
  // limits.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The first field of statm is the program's size in pages; if it cannot be read, pages stays
    // 0, no limit is set and the report "no limit" fails the parent's checks.
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    rlimit limit{};
    // The cap is the current size plus 2 << 20 = 2097152 bytes, too little to map the stacks of 64
    // new threads.
    limit.rlim_cur = limit.rlim_max = pages * sysconf(_SC_PAGESIZE) + (2 << 20);
    std::string report = "no limit";
    if (pages > 0 && setrlimit(RLIMIT_AS, &limit) == 0) {
      auto runtime = Runtime::create(64);  // more than glibc keeps in its stack cache
      report = runtime ? "created" : runtime.error().chain();
    }
    (void)!::write(pipe_fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char buffer[512];
  // Reads until end of file, which comes once the child exits; the parent's own write end was
  // closed above, or read would never return 0.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(report.starts_with("Failed to start worker thread '")) << report;
  EXPECT_TRUE(report.ends_with("': Resource temporarily unavailable (os error 11)")) << report;
#endif
}

TEST(RuntimeTest, RunAllReturnsResultsInOrder) {
  auto runtime = make_runtime(2);
  std::vector<std::function<int(std::stop_token)>> jobs;
  for (int i = 0; i < 20; ++i) {
    jobs.push_back([i](std::stop_token) {
      // Sleeps (20 - i) % 3 ms: i = 0 sleeps 2, i = 1 sleeps 1, i = 2 sleeps 0, so later jobs
      // often finish first while results must still follow list order.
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
  // With one worker, each job waits on the latch until all four have started, so this finishes
  // only if run_all lets blocking jobs run on more threads than the pool has.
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
  // The 60 s bound makes a missing stop end as a false result rather than a hung test.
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
  // After 50 ms the deadline requests stop for this group; run_all still waits for the second job,
  // which then returns "stopped".
  const auto results = run_all(*runtime, std::move(jobs), 50ms);
  EXPECT_EQ(results, (std::vector<std::string>{"quick", "stopped"}));
  EXPECT_FALSE(runtime->stop_token().stop_requested());  // only this group was stopped
}

TEST(RuntimeTest, CallersStopReachesTheJobs) {
  auto runtime = make_runtime(2);
  // With before true, stop is requested before run_all starts; with false, the first job requests
  // it and the second must see it while waiting.
  for (const bool before : {true, false}) {
    std::stop_source stop;
    if (before) stop.request_stop();
    std::vector<std::function<bool(std::stop_token)>> jobs;
    jobs.push_back([&](std::stop_token) {
      stop.request_stop();  // a job may end its siblings through the caller's token
      return true;
    });
    jobs.push_back([](std::stop_token token) { return wait_for_stop(token); });
    EXPECT_EQ(run_all(*runtime, std::move(jobs), k_run_all_default_deadline, stop.get_token()),
              (std::vector<bool>{true, true}));
  }
  EXPECT_FALSE(runtime->stop_token().stop_requested());
}

TEST(RuntimeTest, RuntimeStopReachesRunningJobs) {
  auto runtime = make_runtime(2);
  std::atomic<bool> started{false};
  auto spawned = runtime->spawn([&](std::stop_token token) {
    started = true;
    return wait_for_stop(token);
  });
  // The stopper waits until the spawned job has started, so the runtime's stop reaches a job that
  // is already running and not just one in the queue.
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
      // The runtime is destroyed at the end of this scope; each queued job still runs and sees
      // stop requested, giving a count of 3.
      runtime->post([&](std::stop_token token) { saw_stop += wait_for_stop(token) ? 1 : 0; });
    }
  }
  EXPECT_EQ(saw_stop.load(), 3);
}

TEST(RuntimeTest, CurrentIsTheGlobalOrAFallbackThatGrowsAsJobsBlock) {
  ASSERT_EQ(Runtime::global(), nullptr);
  Runtime& fallback = Runtime::current();
  EXPECT_EQ(&Runtime::current(), &fallback);
  EXPECT_GE(fallback.worker_count(), 1u);
  // More jobs than processors, each waiting for all others: every one needs a thread of its own.
  const unsigned count = fallback.worker_count() + 2;
  std::latch all_started(count);
  std::vector<std::function<unsigned(std::stop_token)>> jobs;
  for (unsigned i = 0; i < count; ++i) {
    jobs.push_back([&all_started, i](std::stop_token) {
      all_started.count_down();
      all_started.wait();
      return i;
    });
  }
  EXPECT_EQ(run_all(fallback, std::move(jobs)).back(), count - 1);
  auto runtime = make_runtime(1);
  // While set, current() returns the global; it is cleared again so later tests start with none.
  Runtime::set_global(runtime.get());
  EXPECT_EQ(&Runtime::current(), runtime.get());
  Runtime::set_global(nullptr);
}

TEST(RuntimeTest, GlobalIsClearedWhenDropped) {
  {
    auto runtime = make_runtime(1);
    Runtime::set_global(runtime.get());
    EXPECT_EQ(Runtime::global(), runtime.get());
  }
  // Destroying the runtime that was set as global leaves global() at nullptr.
  EXPECT_EQ(Runtime::global(), nullptr);
}

}  // namespace
}  // namespace tessaly
