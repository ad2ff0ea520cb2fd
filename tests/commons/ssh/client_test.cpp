// SshManager against a real OpenSSH server: commands, key formats, failures, trust on first use.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "commons/ssh/known_hosts.h"
#include "commons/ssh/ssh_manager.h"
#include "support/files.h"
#include "support/runtime.h"
#include "test_keys.h"
#include "testing/log_capture.h"
#include "testing/sshd_suite.h"

namespace tessaly::ssh {
namespace {

namespace fs = std::filesystem;
using tessaly::test::LogCapture;
using ::testing::HasSubstr;

// The keys whose public halves the suite's server accepts, covering plain, encrypted and PEM or
// PKCS#8 files. "stranger" is left out so that StrangerKeyIsRejectedWithOneWarning can be refused.
const char* const k_authorized[] = {"ed25519", "ed25519_enc", "ecdsa384",      "ecdsa521",
                                    "rsa",     "rsa_pem_enc", "rsa_pkcs8_enc", "ecdsa256_pem"};

// Pulls the SshError out of a failure. If the failure is an interruption instead, the test is
// marked failed and a placeholder error is returned so callers can still display and compare it.
SshError ssh_error(const SshFailure& failure) {
  EXPECT_TRUE(std::holds_alternative<SshError>(failure));
  return std::holds_alternative<SshError>(failure) ? std::get<SshError>(failure)
                                                   : SshError::agent("interrupted");
}

class ClientTest : public tessaly::testing::SshdSuite<ClientTest> {
 public:
  static tessaly::testing::Sshd::Options sshd_options() {
    return test_keys::sshd_options(k_authorized);
  }

 protected:
  fs::path known_hosts() const { return m_tree.path() / "known_hosts"; }

  // A null passphrase means the key is loaded without one, and settings defaults to the manager's
  // own defaults.
  std::unique_ptr<SshManager> manager(const std::string& key, const char* passphrase = nullptr,
                                      SshManager::Settings settings = {}) {
    auto identity = test_keys::identity(s_sshd->user(), key, passphrase);
    return std::make_unique<SshManager>(std::move(identity), known_hosts(), std::move(settings));
  }

  SshOutcome<CommandOutput> run(SshManager& m, std::string_view command) {
    return m.run_command("127.0.0.1", s_sshd->port(), command);
  }

  tessaly::testing::TempTree m_tree{"ssh-client"};
};

TEST_F(ClientTest, CommandsReportOutputAndHowTheyEnded) {
  auto m = manager("ed25519");
  struct Case {
    const char* command;
    std::string out;
    std::string err;
    std::optional<std::int32_t> status;
  };
  // A shell killed by a signal must report no exit status (nullopt) rather than a number. stderr
  // is kept apart from stdout, and the non-UTF-8 byte 0xff from printf must come back unchanged.
  const Case cases[] = {
      {"exit 3", "", "", 3},
      {"echo a; kill -TERM $$", "a\n", "", std::nullopt},
      {"echo x >&2", "", "x\n", 0},
      {"printf '\\377'", "\xff", "", 0},
  };
  for (const auto& c : cases) {
    auto output = run(*m, c.command);
    ASSERT_TRUE(output) << c.command << ": " << ssh_error(output.error()).display();
    EXPECT_EQ(output->stdout_bytes, c.out) << c.command;
    EXPECT_EQ(output->stderr_bytes, c.err) << c.command;
    EXPECT_EQ(output->exit_status, c.status) << c.command;
  }
}

TEST_F(ClientTest, LogsInWithEachKeyFileFormat) {
  // One key per format family; every cipher and curve is covered by the decoder's unit tests.
  for (const char* name :
       {"ed25519_enc", "ecdsa521", "rsa", "rsa_pem_enc", "rsa_pkcs8_enc", "ecdsa256_pem"}) {
    // Keys whose names contain "_enc" are the encrypted ones and get the "test-pass" passphrase,
    // and the others get none.
    const bool encrypted = std::string_view(name).find("_enc") != std::string_view::npos;
    auto m = manager(name, encrypted ? "test-pass" : nullptr);
    auto output = run(*m, "echo ok");
    ASSERT_TRUE(output) << name << ": " << ssh_error(output.error()).display();
    EXPECT_EQ(output->stdout_bytes, "ok\n") << name;
  }
}

TEST_F(ClientTest, InfoLineNamesAlgorithmFingerprintAndRsaHash) {
  struct Case {
    const char* key;
    const char* algorithm;
    const char* hash;
  };
  // Only RSA reports a signing hash (Sha512). The other types log rsa_hash=None.
  for (const Case& c :
       {Case{"rsa", "Rsa { hash: None }", "Some(Sha512)"}, Case{"ed25519", "Ed25519", "None"},
        Case{"ecdsa384", "Ecdsa { curve: NistP384 }", "None"}}) {
    LogCapture log;
    auto m = manager(c.key);
    ASSERT_TRUE(run(*m, "true"));
    const std::string label = fmt::format("{}@127.0.0.1:{}", s_sshd->user(), s_sshd->port());
    const std::string expected =
        fmt::format("INFO {}: authenticating with {} key (fingerprint {}, rsa_hash={})", label,
                    c.algorithm, test_keys::fingerprint(c.key), c.hash);
    // count must be exactly 1, so the line is neither missing nor logged twice for one login.
    EXPECT_EQ(log.count(expected), 1u) << ::testing::PrintToString(log.lines());
  }
}

TEST_F(ClientTest, KeyProblemsAreClassifiedBeforeAnyNetworkUse) {
  struct Case {
    std::string key;
    const char* passphrase;
    SshError expected;
  };
  // Covers an encrypted key with no passphrase, a wrong passphrase in two formats, a file that is
  // not a key, a .ppk file, and a missing file. Each must map to its own error kind and message.
  const Case cases[] = {
      {"ed25519_enc", nullptr, SshError::key_decrypt("The key is encrypted")},
      {"rsa_pem_enc", nullptr, SshError::key_decrypt("The key is encrypted")},
      {"ed25519_enc", "wrong",
       SshError::key_decrypt("failed to decrypt private key (check the passphrase)")},
      {"rsa_pkcs8_enc", "wrong",
       SshError::key_decrypt("failed to decrypt private key (check the passphrase)")},
      {"text_file", nullptr, SshError::key_format("Could not read key")},
      {"putty.ppk", nullptr, SshError::key_format("Could not read key")},
      {"missing", nullptr, SshError::key_not_found(test_keys::key_path("missing"))},
  };
  for (const auto& c : cases) {
    auto m = manager(c.key, c.passphrase);
    // Port 1 is never contacted, so getting the exact key error proves the key is checked before
    // any connection is made.
    auto output = m->run_command("127.0.0.1", 1, "true");  // port 1: never reached
    ASSERT_FALSE(output);
    EXPECT_EQ(ssh_error(output.error()), c.expected) << c.key;
  }
}

TEST_F(ClientTest, ConnectFailuresNameTheTarget) {
  // A listener that accepts TCP but never speaks SSH.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname then reads the
  // chosen port back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The listener completes the TCP handshake but never sends an SSH banner, so the client can only
  // time out, after the 300 ms connect_timeout set below.
  ASSERT_EQ(::listen(silent, 4), 0);
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  const std::uint16_t silent_port = ntohs(address.sin_port);
  const std::uint16_t closed_port = tessaly::testing::free_loopback_port();

  SshManager::Settings settings;
  settings.connect_timeout = std::chrono::milliseconds(300);
  auto m = manager("ed25519", nullptr, settings);
  const std::string user = s_sshd->user();
  struct Case {
    std::string host;
    std::uint16_t port;
    std::string display;
  };
  // The cases cover a refused port, a name that cannot resolve, a silent server, names containing
  // a space, a colon or an '@', and port 0. Each message must quote user@host:port exactly as
  // given, even when the host already holds a port or a user.
  const Case cases[] = {
      {"127.0.0.1", closed_port,
       fmt::format("failed to connect: {}@127.0.0.1:{}: Connection refused (os error 111)", user,
                   closed_port)},
      {"x.invalid", 22,
       fmt::format("failed to connect: {}@x.invalid:22: could not resolve to any address", user)},
      {"127.0.0.1", silent_port, "SSH operation timed out after 300ms"},
      {"a b", 22, fmt::format("failed to connect: {}@a b:22: invalid host name", user)},
      {"h:22", 22, fmt::format("failed to connect: {}@h:22:22: invalid host name", user)},
      {"root@h", 22, fmt::format("failed to connect: {}@root@h:22: invalid host name", user)},
      {"127.0.0.1", 0, fmt::format("failed to connect: {}@127.0.0.1:0: invalid port 0", user)},
  };
  for (const auto& c : cases) {
    auto output = m->run_command(c.host, c.port, "true");
    ASSERT_FALSE(output) << c.host;
    EXPECT_EQ(ssh_error(output.error()).display(), c.display);
  }
  ::close(silent);

  // With no identity, run_command must fail before connecting, so the known-hosts file must never
  // be created.
  SshManager without_identity(std::nullopt, known_hosts());
  auto output = without_identity.run_command("127.0.0.1", s_sshd->port(), "true");
  ASSERT_FALSE(output);
  EXPECT_EQ(ssh_error(output.error()),
            SshError::connect("SshManager has no SSH identity configured"));
  EXPECT_FALSE(fs::exists(known_hosts()));
}

// A passed deadline and a cancelled stop token come back as the Interrupted alternative, not as an
// SshError. The token is already stopped before the call, so even "true" must not run.
TEST_F(ClientTest, CallerDeadlineAndCancellationAreNotErrors) {
  auto m = manager("ed25519");
  CallLimits deadline;
  deadline.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  auto timed = m->run_command("127.0.0.1", s_sshd->port(), "sleep 30", deadline);
  ASSERT_FALSE(timed);
  EXPECT_EQ(std::get<Interrupted>(timed.error()), Interrupted::DeadlinePassed);

  std::stop_source source;
  source.request_stop();
  auto cancelled = m->run_command("127.0.0.1", s_sshd->port(), "true", {source.get_token(), {}});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(std::get<Interrupted>(cancelled.error()), Interrupted::Cancelled);
}

TEST_F(ClientTest, NameLookupRunsWhileEveryWorkerIsBusy) {
  // A one-worker runtime made global, whose only worker is then held by a task sleeping up to 60
  // seconds until release is stopped. The lookup of "localhost" must still finish, so name
  // resolution cannot depend on a free worker.
  auto runtime = Runtime::create(1);
  ASSERT_TRUE(runtime) << runtime.error().chain();
  Runtime::set_global(runtime->get());
  std::stop_source release;
  (*runtime)->post([token = release.get_token()](std::stop_token) {
    sleep_unless_stopped(std::chrono::seconds(60), token);
  });
  auto output = manager("ed25519")->run_command("localhost", s_sshd->port(), "true");
  release.request_stop();
  // The global runtime is cleared before the test ends so later tests do not reach this runtime.
  Runtime::set_global(nullptr);
  EXPECT_TRUE(output) << ssh_error(output.error()).display();
}

// A key the server does not accept must give auth_failed for the target and exactly one WARN line
// naming that key's fingerprint.
TEST_F(ClientTest, StrangerKeyIsRejectedWithOneWarning) {
  LogCapture log;
  auto m = manager("stranger");
  auto output = run(*m, "true");
  ASSERT_FALSE(output);
  const std::string label = fmt::format("{}@127.0.0.1:{}", s_sshd->user(), s_sshd->port());
  EXPECT_EQ(ssh_error(output.error()), SshError::auth_failed(label));
  EXPECT_EQ(log.count("WARN "), 1u);
  EXPECT_EQ(log.count(fmt::format("WARN {}: server rejected the public key (fingerprint {})", label,
                                  test_keys::fingerprint("stranger"))),
            1u);
}

// The first login must create the file with mode 0600 and exactly one line. The second login must
// leave it unchanged.
TEST_F(ClientTest, TrustOnFirstUseRecordsOnceAndRefusesAChangedKey) {
  LogCapture log;
  auto m = manager("ed25519");
  ASSERT_TRUE(run(*m, "true"));
  struct stat info {};
  ASSERT_EQ(::stat(known_hosts().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string recorded = tessaly::testing::read_text(known_hosts());
  EXPECT_EQ(std::count(recorded.begin(), recorded.end(), '\n'), 1);
  EXPECT_EQ(log.count("INFO " + fmt::format("{}@127.0.0.1:{}: recorded new host key ssh-ed25519 ",
                                            s_sshd->user(), s_sshd->port())),
            1u);
  ASSERT_TRUE(run(*m, "true"));
  EXPECT_EQ(tessaly::testing::read_text(known_hosts()), recorded);

  // The same entry hashed by ssh-keygen -H is still recognised.
  const auto hashed = tessaly::testing::run({"ssh-keygen", "-H", "-f", known_hosts().string()});
  ASSERT_EQ(hashed.exit_code, 0) << hashed.err;
  const std::string hashed_text = tessaly::testing::read_text(known_hosts());
  EXPECT_EQ(hashed_text.substr(0, 3), "|1|");
  ASSERT_TRUE(run(*m, "true"));
  EXPECT_EQ(tessaly::testing::read_text(known_hosts()), hashed_text);

  // Another key recorded for this host (a rebuilt node) on line 2.
  const std::string stranger = test_keys::key_text("stranger.pub");
  tessaly::testing::write_text(known_hosts(),
                               "# comment\n[127.0.0.1]:" + std::to_string(s_sshd->port()) + " " +
                                   stranger.substr(0, stranger.rfind(' ')) + "\n");
  const std::size_t warnings = log.count("WARN ");
  auto refused = run(*m, "true");
  ASSERT_FALSE(refused);
  const SshError error = ssh_error(refused.error());
  EXPECT_EQ(error.kind(), SshError::Kind::HostKeyRejected);
  EXPECT_THAT(error.display(),
              HasSubstr(fmt::format("host key rejected for {}@127.0.0.1:{}: the server's "
                                    "ssh-ed25519 host key SHA256:",
                                    s_sshd->user(), s_sshd->port())));
  EXPECT_THAT(error.display(),
              HasSubstr(fmt::format("does not match the key recorded for [127.0.0.1]:{} in {} "
                                    "(line 2); if the node was rebuilt, delete that line and retry",
                                    s_sshd->port(), known_hosts().string())));
  // Only the change in WARN count is checked, because earlier steps may already have logged
  // warnings.
  EXPECT_EQ(log.count("WARN ") - warnings, 1u);
}

// A link in place of the known-hosts file, to a file or to nowhere: no connection is made and
// nothing is read or recorded through it, neither by a connection nor by a direct append.
TEST_F(ClientTest, ALinkInPlaceOfTheKnownHostsFileIsRefused) {
  const fs::path outside = m_tree.path() / "outside";
  auto m = manager("ed25519");
  // Each pass removes both paths first, so the link is made fresh. In the dangling pass the link's
  // target does not exist.
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "to nowhere" : "to a file");
    fs::remove(outside);
    fs::remove(known_hosts());
    if (!dangling) tessaly::testing::write_text(outside, "# the operator's own\n");
    fs::create_symlink(outside, known_hosts());
    auto output = run(*m, "true");
    ASSERT_FALSE(output);
    EXPECT_EQ(ssh_error(output.error()).display(),
              fmt::format("failed to connect: {}@127.0.0.1:{}: cannot use the known-hosts file: "
                          "'{}' is a symbolic link, which is not followed",
                          s_sshd->user(), s_sshd->port(), known_hosts().string()));
    // A direct append through the same link must also be refused. find_known_host_line returning 0
    // means no matching line was found, since line numbers start at 1.
    const auto appended = append_known_host(known_hosts(), "host ssh-ed25519 AAAA");
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().chain(), k_symbolic_link_refused);
    EXPECT_EQ(find_known_host_line(known_hosts(), "host"), 0u);
    EXPECT_TRUE(fs::is_symlink(known_hosts()));
    // The link's target must still exist only in the non-dangling pass, and its text must be
    // unchanged, so nothing was written through the link.
    EXPECT_EQ(fs::exists(outside), !dangling);
    if (!dangling) {
      EXPECT_EQ(tessaly::testing::read_text(outside), "# the operator's own\n");
    }
  }
}

}  // namespace
}  // namespace tessaly::ssh
