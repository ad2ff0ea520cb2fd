#pragma once
// The process-wide runtime: one thread pool built at start with one worker per processor.
// Blocking work is allowed on it: when every worker is busy and a job is waiting, the pool adds
// a further thread (at most k_max_blocking_threads of them) so that jobs which wait for other
// jobs cannot starve the pool. Work is cancelled through std::stop_token.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "support/result.h"

namespace tessaly {

class Runtime {
 public:
  static constexpr unsigned k_max_blocking_threads = 512;

  // Builds the pool; fails with the OS error when a thread cannot be started.
  static Result<std::unique_ptr<Runtime>> create(unsigned workers = 0);  // 0: one per processor
  ~Runtime();  // requests stop on every task, then joins the workers
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The runtime built by main (set_global); null before that.
  static Runtime* global();
  static void set_global(Runtime* runtime);
  // The runtime to fan out on: the global one, or, where none was set (tests, benchmarks), a
  // fallback built on first use, one worker per processor started as jobs arrive. The fallback
  // is never destroyed, so a job still blocked when the process ends does not hold it up.
  static Runtime& current();

  // Runs `task` on a worker. The token is the runtime's stop token combined with nothing else;
  // the future reports the task's result.
  template <typename F>
  auto spawn(F&& task) -> std::future<std::invoke_result_t<F, std::stop_token>>;

  // Posts a type-erased job.
  void post(std::function<void(std::stop_token)> job);

  // Asks every running and queued task to stop (their tokens see stop_requested()).
  void request_stop();
  std::stop_token stop_token() const;

  unsigned worker_count() const;

 private:
  Runtime();
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

template <typename F>
auto Runtime::spawn(F&& task) -> std::future<std::invoke_result_t<F, std::stop_token>> {
  using R = std::invoke_result_t<F, std::stop_token>;
  auto packaged = std::make_shared<std::packaged_task<R(std::stop_token)>>(std::forward<F>(task));
  auto future = packaged->get_future();
  post([packaged](std::stop_token token) { (*packaged)(token); });
  return future;
}

inline constexpr std::chrono::steady_clock::duration k_run_all_default_deadline =
    std::chrono::hours(24);

// Runs every job on the runtime and waits for all of them. When `deadline` passes first, stop is
// requested on the jobs' token and the remaining jobs are still awaited. The jobs' token is also
// stopped when the runtime's is or `stop` is. Results come back in the order of `jobs`.
template <typename T>
std::vector<T> run_all(Runtime& runtime, std::vector<std::function<T(std::stop_token)>> jobs,
                       std::chrono::steady_clock::duration deadline = k_run_all_default_deadline,
                       const std::stop_token& stop = {}) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t remaining = 0;
    std::vector<std::optional<T>> results;
    std::stop_source stop;
  };
  auto shared = std::make_shared<Shared>();
  shared->remaining = jobs.size();
  shared->results.resize(jobs.size());
  std::stop_callback forward_stop(runtime.stop_token(), [&] { shared->stop.request_stop(); });
  std::stop_callback forward_caller(stop, [&] { shared->stop.request_stop(); });
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    runtime.post([shared, i, job = std::move(jobs[i])](std::stop_token) {
      auto result = job(shared->stop.get_token());
      std::lock_guard lock(shared->mutex);
      shared->results[i].emplace(std::move(result));
      if (--shared->remaining == 0) shared->done.notify_all();
    });
  }
  std::unique_lock lock(shared->mutex);
  const auto finished = [&] { return shared->remaining == 0; };
  if (!shared->done.wait_until(lock, until, finished)) {
    shared->stop.request_stop();
    shared->done.wait(lock, finished);
  }
  std::vector<T> out;
  out.reserve(shared->results.size());
  for (auto& result : shared->results) out.push_back(std::move(*result));
  return out;
}

// Calls `job(i, token)` for every i in [0, count) on at most `width` workers that take the
// indices in order, so at most `width` jobs run at once and the next starts as soon as one ends.
// Deadline and stop as for run_all.
template <typename F>
void run_bounded(Runtime& runtime, std::size_t count, std::size_t width, F&& job,
                 std::chrono::steady_clock::duration deadline = k_run_all_default_deadline,
                 const std::stop_token& stop = {}) {
  const std::size_t workers = std::min(std::max<std::size_t>(width, 1), count);
  std::atomic<std::size_t> next{0};
  std::vector<std::function<bool(std::stop_token)>> jobs;
  for (std::size_t w = 0; w < workers; ++w) {
    jobs.emplace_back([&](const std::stop_token& token) {
      for (std::size_t i = next++; i < count; i = next++) job(i, token);
      return true;
    });
  }
  if (!jobs.empty()) run_all(runtime, std::move(jobs), deadline, stop);
}

// Waits `duration`, or less when stop is requested on `stop`; false when it was cut short.
bool sleep_unless_stopped(std::chrono::nanoseconds duration, const std::stop_token& stop);

}  // namespace tessaly
