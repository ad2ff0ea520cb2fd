/*
 * Runs type-erased jobs on worker threads that share one locked queue. post() appends a job and
 * starts another thread while more jobs wait than workers are idle, up to core_workers plus
 * k_max_blocking_threads. Each worker runs its jobs outside the lock with the runtime's stop
 * token, and the destructor requests stop and then joins the workers, which first drain the queue.
 */
#include "support/runtime.h"

#include <sched.h>

#include <atomic>
#include <deque>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace tessaly {
namespace {

std::atomic<Runtime*> g_global{nullptr};

// Counts the CPUs this process may run on by its affinity mask, which can be fewer than the
// machine has; falls back to hardware_concurrency, and to 1 when that reports 0.
unsigned available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

}  // namespace

struct Runtime::Impl {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void(std::stop_token)>> queue;
  std::vector<std::thread> threads;
  unsigned core_workers = 0;
  std::size_t idle = 0;
  bool shutting_down = false;
  std::stop_source stop;

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      // idle counts the workers blocked in the wait; post() compares it with the queue length to
      // decide whether to start a thread.
      ++idle;
      wake.wait(lock, [&] { return shutting_down || !queue.empty(); });
      --idle;
      if (queue.empty()) return;  // shutting down, and nothing is left to run
      auto job = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      job(stop.get_token());
      job = nullptr;  // release captured state before taking the lock again
      lock.lock();
    }
  }

  // Called with `mutex` held.
  Result<void> start_thread() {
    try {
      threads.emplace_back([this] { work(); });
    } catch (const std::system_error& e) {
      // threads.size() + 1 is the number the failed thread would have had, e.g. 5 when four were
      // running.
      return Error::from_errno("Failed to start worker thread",
                               fmt::format("{}", threads.size() + 1), e.code().value());
    }
    return ok();
  }
};

Runtime::Runtime() : m_impl(std::make_unique<Impl>()) {}

Result<std::unique_ptr<Runtime>> Runtime::create(unsigned workers) {
  std::unique_ptr<Runtime> runtime(new Runtime());
  auto& impl = *runtime->m_impl;
  impl.core_workers = workers == 0 ? available_processors() : workers;
  std::lock_guard lock(impl.mutex);
  for (unsigned i = 0; i < impl.core_workers; ++i) {
    // The lock is held, so new workers block until every thread is started; on failure the runtime
    // is dropped here and its destructor joins those already started.
    TRY(impl.start_thread());
  }
  return runtime;
}

Runtime::~Runtime() {
  // Cleared first so that current() stops handing out a runtime that is going away.
  if (g_global.load() == this) g_global.store(nullptr);
  // Stop is requested before shutting_down is set, so every job still queued or running sees a
  // stopped token.
  m_impl->stop.request_stop();
  {
    std::lock_guard lock(m_impl->mutex);
    m_impl->shutting_down = true;
  }
  m_impl->wake.notify_all();
  for (auto& thread : m_impl->threads) thread.join();
}

Runtime* Runtime::global() { return g_global.load(); }

void Runtime::set_global(Runtime* runtime) { g_global.store(runtime); }

Runtime& Runtime::current() {
  if (Runtime* global = g_global.load()) return *global;
  // No thread is started here (post() starts them), so building the fallback cannot fail.
  static Runtime* const fallback = [] {
    auto* runtime = new Runtime();
    runtime->m_impl->core_workers = available_processors();
    return runtime;
  }();
  return *fallback;
}

void Runtime::post(std::function<void(std::stop_token)> job) {
  {
    std::lock_guard lock(m_impl->mutex);
    m_impl->queue.push_back(std::move(job));
    if (m_impl->idle < m_impl->queue.size() &&
        m_impl->threads.size() < m_impl->core_workers + k_max_blocking_threads) {
      // Best effort: if the thread cannot start, the job waits for a busy worker instead.
      (void)m_impl->start_thread();
    }
  }
  m_impl->wake.notify_one();
}

void Runtime::request_stop() { m_impl->stop.request_stop(); }

std::stop_token Runtime::stop_token() const { return m_impl->stop.get_token(); }

unsigned Runtime::worker_count() const { return m_impl->core_workers; }

bool sleep_unless_stopped(std::chrono::nanoseconds duration, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  const auto deadline = std::chrono::steady_clock::now() + duration;
  // wait_until with a stop token returns as soon as stop is requested.
  woken.wait_until(lock, stop, deadline, [] { return false; });
  // The predicate never holds, so only the deadline or a stop request ends the wait; the result is
  // false whenever stop was requested by then.
  return !stop.stop_requested();
}

}  // namespace tessaly
