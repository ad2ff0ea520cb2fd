#pragma once
// The process-wide runtime: one thread pool built at start with one worker per processor.
// Blocking work is allowed on it. Work is cancelled through std::stop_token; every wait has a
// deadline.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <vector>

#include "support/result.h"

namespace tessaly {

class Runtime {
 public:
  // Builds the pool; fails with the OS error when a thread cannot be started.
  static Result<std::unique_ptr<Runtime>> create(unsigned workers = 0);  // 0: one per processor
  ~Runtime();  // requests stop on every task, then joins the workers
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The runtime built by main (set_global); null before that.
  static Runtime* global();
  static void set_global(Runtime* runtime);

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

// Runs every job on the runtime and waits for all of them (or until the deadline passes, after
// which stop is requested on the remaining ones and they are still awaited). Results come back in
// the order of `jobs`.
template <typename T>
std::vector<T> run_all(Runtime& runtime, std::vector<std::function<T(std::stop_token)>> jobs);

}  // namespace tessaly
