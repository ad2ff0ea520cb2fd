/*
 * Builds the test certificate authority once per program by running openssl in a temporary
 * directory that lasts until exit. Maker holds that directory and a serial counter: make issues
 * the server certificate, the client intermediate and the client leaf with serials from 1001, and
 * cached_server later issues per-address server certificates from its own Maker starting after
 * 2000, so serials under one CA do not collide. Any openssl failure aborts the process with
 * openssl's message.
 */
#include "testing/test_pki.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "platform/process/run.h"
#include "support/files.h"

namespace tessaly::testing {
namespace {

// Stops the test program: without its certificates no TLS test can say anything.
[[noreturn]] void give_up(const std::string& what) {
  std::fprintf(stderr, "test PKI: %s\n", what.c_str());
  std::abort();
}

void openssl(const std::vector<std::string>& args) {
  const auto outcome = process::run(process::Command{.program = "openssl", .args = args});
  if (!outcome) give_up(outcome.error().chain());
  // The message names the subcommand, for example "x509: " followed by openssl's stderr.
  if (!outcome->success()) give_up(args.front() + ": " + outcome->stderr_text);
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

class Maker {
 public:
  // Serial numbers start after `first_serial`: makers over one CA use distinct ranges.
  Maker(std::filesystem::path dir, int first_serial)
      : m_dir(std::move(dir)), m_serial(first_serial) {
    // openssl req requires a distinguished_name section in its config; the subject itself comes
    // from -subj.
    write_text(m_dir / "req.cnf", "[req]\ndistinguished_name = dn\n[dn]\n");
  }

  std::filesystem::path key(const std::string& name) {
    const auto path = m_dir / (name + ".key");
    // An EC P-256 key; genpkey writes it as PKCS#8 PEM.
    openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
             path.string()});
    return path;
  }

  // A self-signed root.
  TestPki::Pair root(const std::string& name) {
    const auto key_path = key(name);
    const auto cert = m_dir / (name + ".pem");
    const auto config = m_dir / (name + ".cnf");
    write_text(config,
               "[req]\ndistinguished_name = dn\n[dn]\n[v3]\n"
               "basicConstraints = critical,CA:TRUE\n"
               "keyUsage = critical,keyCertSign,cRLSign\nsubjectKeyIdentifier = hash\n");
    // -x509 -new self-signs in one step; -extensions v3 picks the CA section of the config written
    // above; the certificate is valid for 2 days.
    openssl({"req", "-x509", "-new", "-config", config.string(), "-key", key_path.string(), "-subj",
             "/CN=" + name, "-days", "2", "-extensions", "v3", "-out", cert.string()});
    return {cert, key_path};
  }

  // A certificate for `subject` signed by `issuer`, with the extensions in `extensions`.
  TestPki::Pair issue(const std::string& name, const std::string& subject,
                      const std::string& extensions, const TestPki::Pair& issuer) {
    const auto key_path = key(name);
    const auto csr = m_dir / (name + ".csr");
    const auto cert = m_dir / (name + ".pem");
    const auto ext = m_dir / (name + ".ext");
    write_text(ext, extensions);
    openssl({"req", "-new", "-config", (m_dir / "req.cnf").string(), "-key", key_path.string(),
             "-subj", subject, "-out", csr.string()});
    // The serial is incremented before use, so Maker(dir, 1000) issues serials 1001, 1002, 1003.
    openssl({"x509", "-req", "-in", csr.string(), "-CA", issuer.cert.string(), "-CAkey",
             issuer.key.string(), "-set_serial", std::to_string(++m_serial), "-days", "2",
             "-extfile", ext.string(), "-out", cert.string()});
    return {cert, key_path};
  }

 private:
  std::filesystem::path m_dir;
  int m_serial;
};

std::string server_extensions(const std::string& addresses) {
  return "basicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\nsubjectAltName = " +
         addresses + "\n";
}

TestPki make(const std::filesystem::path& dir) {
  Maker maker(dir, 1000);
  TestPki pki;
  pki.dir = dir;
  pki.ca = maker.root("test-ca");
  pki.other_ca = maker.root("other-ca");
  pki.server =
      maker.issue("server", "/CN=localhost",
                  server_extensions(std::string("IP:127.0.0.1, IP:::1, DNS:localhost, DNS:") +
                                    TestPki::k_server_alt_name),
                  pki.ca);
  // pathlen:0 lets this intermediate sign only end-entity certificates.
  const TestPki::Pair intermediate = maker.issue(
      "client-ca", "/CN=test-client-ca",
      "basicConstraints = critical,CA:TRUE,pathlen:0\nkeyUsage = critical,keyCertSign\n", pki.ca);
  const TestPki::Pair leaf = maker.issue(
      "client-leaf", std::string("/O=") + TestPki::k_client_group + "/CN=" + TestPki::k_client_name,
      "basicConstraints = CA:FALSE\nextendedKeyUsage = clientAuth\n", intermediate);
  // The client file holds the leaf and then the intermediate, while the key stays the leaf's.
  pki.client = {dir / "client.pem", leaf.key};
  write_text(pki.client.cert, read_pem(leaf.cert) + read_pem(intermediate.cert));
  return pki;
}

}  // namespace

std::string read_pem(const std::filesystem::path& path) { return read_file(path).value_or(""); }

namespace {

// A server certificate issued by `ca` for `alt_names`, made once per subject.
TestPki::Pair cached_server(const TestPki& pki, const std::string& subject,
                            const std::string& alt_names) {
  static std::mutex mutex;
  static std::map<std::string, TestPki::Pair> made;
  std::lock_guard lock(mutex);
  // The cache is keyed by subject alone, so server_for and server_for_name with the same string
  // share one pair. The lock covers both the lookup and the issuing, so concurrent callers asking
  // for the same subject get a single certificate.
  if (const auto found = made.find(subject); found != made.end()) return found->second;
  // Created on the first uncached call, in the directory of the TestPki passed then; its files are
  // named server-<subject>.
  static Maker maker(pki.dir, 2000);
  const TestPki::Pair pair =
      maker.issue("server-" + subject, "/CN=" + subject, server_extensions(alt_names), pki.ca);
  made.emplace(subject, pair);
  return pair;
}

}  // namespace

TestPki::Pair TestPki::server_for(const std::string& address) const {
  return cached_server(*this, address, "IP:" + address + ", DNS:localhost");
}

TestPki::Pair TestPki::server_for_name(const std::string& name) const {
  return cached_server(*this, name, "DNS:" + name);
}

const TestPki& TestPki::get() {
  // dir is constructed before pki, so the files stay until the program exits. Each static is
  // initialised once, even when several threads call get.
  static TempDir dir = [] {
    auto made = TempDir::create("test-pki-");
    if (!made) give_up(made.error().chain());
    return std::move(*made);
  }();
  static const TestPki pki = make(dir.path());
  return pki;
}

}  // namespace tessaly::testing
