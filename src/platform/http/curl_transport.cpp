#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/http/curl_transfer.h"
#include "platform/http/transport.h"

namespace tessaly::http {
namespace {

using detail::CurlTransfer;

// Connections one batch opens to a host; the other requests queue for them (HTTP/1.1) or share
// them as streams (HTTP/2).
constexpr long k_max_host_connections = 8;
// Idle connections a multi handle keeps for reuse.
constexpr long k_max_idle_connections = 8;
// Multi handles (each with its connections) a reusing transport keeps while nobody uses them.
constexpr std::size_t k_max_idle_multis = 4;

Result<void> global_init() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (code != CURLE_OK) {
    return Error(curl_easy_strerror(code)).context("Failed to initialise libcurl");
  }
  return ok();
}

struct MultiWaker {
  CURLM* multi;
  void operator()() const { curl_multi_wakeup(multi); }
};

// How a run of transfers on a multi handle ended.
enum class RunEnd { Finished, Stopped, Cancelled, Failed };

struct RunOutcome {
  RunEnd end = RunEnd::Finished;
  std::string failure{};  // the multi interface's text with RunEnd::Failed
};

// Runs `transfers` on `multi` and calls `on_done(index, code)` for each as libcurl completes
// it. Ends when all are done, when `on_done` answers Stop, on a stop request (woken at once:
// libcurl's own loop would look at the token only through the progress callback, about once a
// second while a peer is silent) or on a failure of the multi interface. Every handle is
// removed from `multi` before it returns.
template <typename OnDone>
RunOutcome run_transfers(CURLM* multi, const std::vector<std::unique_ptr<CurlTransfer>>& transfers,
                         const std::stop_token& stop, OnDone&& on_done) {
  std::unordered_map<CURL*, std::size_t> running;
  const auto remove_all = [&] {
    for (const auto& [handle, index] : running) curl_multi_remove_handle(multi, handle);
  };
  const auto failed = [&](CURLMcode code) {
    remove_all();
    return RunOutcome{RunEnd::Failed, curl_multi_strerror(code)};
  };
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    if (const CURLMcode added = curl_multi_add_handle(multi, transfers[i]->handle());
        added != CURLM_OK) {
      return failed(added);
    }
    running.emplace(transfers[i]->handle(), i);
  }
  std::stop_callback<MultiWaker> wake(stop, MultiWaker{multi});
  for (;;) {
    int active = 0;
    if (const CURLMcode code = curl_multi_perform(multi, &active); code != CURLM_OK) {
      return failed(code);
    }
    // Before the finished transfers are read: after a stop request, the progress callback
    // ends transfers too, and those are not outcomes to report.
    if (stop.stop_requested()) {
      remove_all();
      return RunOutcome{RunEnd::Cancelled};
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* handle = message->easy_handle;
      const CURLcode result = message->data.result;
      const auto found = running.find(handle);
      if (found == running.end()) continue;
      const std::size_t index = found->second;
      curl_multi_remove_handle(multi, handle);
      running.erase(found);
      if (on_done(index, result) == BatchStep::Stop) {
        remove_all();
        return RunOutcome{RunEnd::Stopped};
      }
    }
    if (running.empty()) return RunOutcome{RunEnd::Finished};
    if (const CURLMcode code = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        code != CURLM_OK) {
      return failed(code);
    }
  }
}

}  // namespace

// Multi handles, each with its own connection, DNS and TLS session caches. A caller takes one
// for itself and gives it back; with reuse off it is cleaned up instead, closing its connections.
class CurlTransport::Pool {
 public:
  explicit Pool(ConnectionReuse reuse) : m_reuse(reuse) {}
  ~Pool() {
    for (CURLM* multi : m_idle) curl_multi_cleanup(multi);
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  struct GiveBack {
    Pool* pool;
    void operator()(CURLM* multi) const { pool->give_back(multi); }
  };
  using Lease = std::unique_ptr<CURLM, GiveBack>;

  // An idle multi handle or a new one; null when libcurl cannot make one.
  Lease take() {
    if (m_reuse == ConnectionReuse::Keep) {
      std::lock_guard lock(m_mutex);
      if (!m_idle.empty()) {
        CURLM* multi = m_idle.back();
        m_idle.pop_back();
        return Lease(multi, GiveBack{this});
      }
    }
    CURLM* multi = curl_multi_init();
    if (multi != nullptr) {
      curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, k_max_host_connections);
      curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, k_max_idle_connections);
    }
    return Lease(multi, GiveBack{this});
  }

 private:
  void give_back(CURLM* multi) {
    if (m_reuse == ConnectionReuse::Keep) {
      std::lock_guard lock(m_mutex);
      if (m_idle.size() < k_max_idle_multis) {
        m_idle.push_back(multi);
        return;
      }
    }
    curl_multi_cleanup(multi);
  }

  const ConnectionReuse m_reuse;
  std::mutex m_mutex;
  std::vector<CURLM*> m_idle;
};

CurlTransport::CurlTransport(ConnectionReuse reuse) : m_pool(std::make_unique<Pool>(reuse)) {}

CurlTransport::~CurlTransport() = default;

Result<Response> CurlTransport::perform(const Request& request, const Receiver& receiver,
                                        std::stop_token stop) {
  TRY(global_init());
  std::vector<std::unique_ptr<CurlTransfer>> transfers;
  TRY_ASSIGN(transfers.emplace_back(), CurlTransfer::create(request, receiver, stop));
  CurlTransfer& transfer = *transfers.front();
  const Pool::Lease multi = m_pool->take();
  if (!multi) {
    transfer.set_failure(curl_multi_strerror(CURLM_OUT_OF_MEMORY));
    return transfer.finish(CURLE_FAILED_INIT);
  }
  CURLcode code = CURLE_OK;
  const RunOutcome outcome =
      run_transfers(multi.get(), transfers, stop, [&](std::size_t, CURLcode result) {
        code = result;
        return BatchStep::Continue;
      });
  if (outcome.end == RunEnd::Cancelled) code = CURLE_ABORTED_BY_CALLBACK;
  if (outcome.end == RunEnd::Failed) {
    transfer.set_failure(outcome.failure);
    code = CURLE_FAILED_INIT;
  }
  return transfer.finish(code);
}

Result<void> CurlTransport::perform_batch(std::span<const Request> requests,
                                          const BatchCallback& on_each, std::stop_token stop) {
  TRY(global_init());
  if (requests.empty()) return ok();
  const Receiver collect;
  std::vector<std::unique_ptr<CurlTransfer>> transfers;
  transfers.reserve(requests.size());
  for (const Request& request : requests) {
    TRY_ASSIGN(transfers.emplace_back(), CurlTransfer::create(request, collect, stop));
  }
  const Pool::Lease multi = m_pool->take();
  if (!multi) return Error(curl_multi_strerror(CURLM_OUT_OF_MEMORY));
  const RunOutcome outcome =
      run_transfers(multi.get(), transfers, stop, [&](std::size_t index, CURLcode result) {
        return on_each(index, transfers[index]->finish(result));
      });
  if (outcome.end == RunEnd::Cancelled) return Error("cancelled");
  if (outcome.end == RunEnd::Failed) return Error(outcome.failure);
  return ok();
}

}  // namespace tessaly::http
