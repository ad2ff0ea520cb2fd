// Median time of one GET /version through KubeClient (its connection reused from the call
// before) versus the same GET on a bare libcurl easy handle that is reused the same way, both
// against the loopback TLS stand-in of the API with the same CA and bearer token, measured
// alternately in one run. Prints "name: value unit" lines and, last, "ratio: <ours / libcurl>".

#include <curl/curl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/timing.h"
#include "platform/kube/kube_client.h"
#include "testing/fake_kube_api.h"
#include "testing/test_pki.h"

namespace {

namespace t = tessaly::testing;

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The baseline: one easy handle, set up once, performed again for every request.
class BareCurl {
 public:
  BareCurl(const std::string& url, const std::string& ca_pem) : m_handle(curl_easy_init()) {
    m_headers = curl_slist_append(m_headers, "Accept: application/json");
    m_headers = curl_slist_append(m_headers, "Authorization: Bearer test-token");
    curl_blob ca{const_cast<char*>(ca_pem.data()), ca_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(m_handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_handle, CURLOPT_CAINFO_BLOB, &ca);
    curl_easy_setopt(m_handle, CURLOPT_PROXY, "");
    curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, m_headers);
    curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, &m_body);
  }
  ~BareCurl() {
    curl_easy_cleanup(m_handle);
    curl_slist_free_all(m_headers);
  }
  BareCurl(const BareCurl&) = delete;
  BareCurl& operator=(const BareCurl&) = delete;

  bool get() {
    m_body.clear();
    long status = 0;
    const bool done = curl_easy_perform(m_handle) == CURLE_OK;
    curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
    return done && status == 200 && !m_body.empty();
  }

 private:
  CURL* m_handle;
  curl_slist* m_headers = nullptr;
  std::string m_body;
};

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  t::FakeKubeApi api;
  const std::string ca_pem = t::read_pem(t::TestPki::get().ca.cert);
  tessaly::kube::KubeClientConfig config;
  config.server = api.url();
  config.certificate_authority = tessaly::kube::PemMaterial{ca_pem, "ca.pem"};
  config.bearer_token = tessaly::SecretString(t::FakeKubeApi::k_token);
  auto client = tessaly::kube::KubeClient::create(config, {.user_agent = "bench"});
  if (!client) {
    std::fprintf(stderr, "client: %s\n", client.error().chain().c_str());
    return 1;
  }
  BareCurl bare(api.url() + "/version", ca_pem);
  // One warm-up each: the TLS handshakes are not measured.
  if (!client->get_version() || !bare.get()) {
    std::fprintf(stderr, "warm-up failed\n");
    return 1;
  }
  constexpr int k_rounds = 300;
  std::vector<double> ours, theirs;
  for (int i = 0; i < k_rounds; ++i) {
    const tessaly::bench::Stopwatch ours_watch;
    if (const auto version = client->get_version(); !version) {
      std::fprintf(stderr, "round %d: %s\n", i, version.error().chain().c_str());
      return 1;
    }
    ours.push_back(ours_watch.us());
    const tessaly::bench::Stopwatch theirs_watch;
    if (!bare.get()) {
      std::fprintf(stderr, "round %d: libcurl failed\n", i);
      return 1;
    }
    theirs.push_back(theirs_watch.us());
  }
  tessaly::bench::print_median_ratio({"kube_client_get_version_median", ours},
                                     {"libcurl_easy_get_median", theirs}, "us", 1);
  curl_global_cleanup();
  return 0;
}
