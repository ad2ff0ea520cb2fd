// SshManager against a libssh-based server staging what OpenSSH cannot, and against peers that
// stall a login.

#include <gtest/gtest.h>

#include <thread>

#include "commons/ssh/ssh_manager.h"
#include "fake_ssh_server.h"
#include "test_keys.h"
#include "testing/log_capture.h"
#include "testing/sshd_fixture.h"

namespace tessaly::ssh {
namespace {

using tessaly::test::LogCapture;
using test_keys::FakeSshServer;
using test_keys::StallingPeer;
using namespace std::chrono_literals;

class FakeServerTest : public ::testing::Test {
 protected:
  std::unique_ptr<SshManager> manager(const std::string& key, SshManager::Settings settings = {}) {
    return std::make_unique<SshManager>(test_keys::identity("tester", key),
                                        m_tree.path() / "known_hosts", std::move(settings));
  }
  std::string label(const FakeSshServer& server) const {
    return fmt::format("tester@127.0.0.1:{}", server.port());
  }

  tessaly::testing::TempTree m_tree{"ssh-fake"};
  const std::string m_host_key = test_keys::key_path("ecdsa256");
};

TEST_F(FakeServerTest, ChannelEndings) {
  struct Case {
    FakeSshServer::Script script;
    bool ok;
    std::string out;
  };
  const Case cases[] = {
      {FakeSshServer::Script::StatusThenLateData, true, "alate"},
      {FakeSshServer::Script::DataThenClose, false, ""},
      {FakeSshServer::Script::RefuseExec, false, ""},
  };
  for (const auto& c : cases) {
    auto server = FakeSshServer::start(c.script, "ssh-ed25519", m_host_key);
    ASSERT_TRUE(server);
    auto m = manager("ed25519");
    auto output = m->run_command("127.0.0.1", server->port(), "anything");
    if (c.ok) {
      ASSERT_TRUE(output) << std::get<SshError>(output.error()).display();
      EXPECT_EQ(output->stdout_bytes, c.out);
      EXPECT_EQ(output->exit_status, 0);
    } else {
      ASSERT_FALSE(output);
      // Depending on when the server's close arrives, libssh reports it while the channel is
      // being set up or we see the stream end without a status; both are channel errors.
      const auto& error = std::get<SshError>(output.error());
      EXPECT_EQ(error.kind(), SshError::Kind::Channel) << error.display();
    }
  }
}

TEST_F(FakeServerTest, SilentAuthenticationEndsInAuthFailed) {
  auto server = FakeSshServer::start(FakeSshServer::Script::SilentAuth, "ssh-ed25519", m_host_key);
  ASSERT_TRUE(server);
  LogCapture log;
  SshManager::Settings settings;
  settings.inactivity_timeout = std::chrono::milliseconds(500);
  auto m = manager("ed25519", settings);
  auto output = m->run_command("127.0.0.1", server->port(), "true");
  ASSERT_FALSE(output);
  EXPECT_EQ(std::get<SshError>(output.error()), SshError::auth_failed(label(*server)));
  EXPECT_EQ(log.count("WARN " + label(*server) + ": server rejected the public key"), 1u);
}

TEST_F(FakeServerTest, StallingPeersEndAtTheCallersDeadlineOrStop) {
  // The production limits (10 s to connect, 30 s without traffic) are far away: only the
  // caller's deadline or stop request can end these logins this early.
  enum class Peer { Silent, BannerThenStall, SilentAuth };
  const struct {
    Peer peer;
    const char* name;
  } peers[] = {{Peer::Silent, "silent"},
               {Peer::BannerThenStall, "banner then stall"},
               {Peer::SilentAuth, "silent authentication"}};
  for (const auto& [peer, name] : peers) {
    for (const Interrupted expected : {Interrupted::DeadlinePassed, Interrupted::Cancelled}) {
      std::unique_ptr<StallingPeer> stalling;
      std::unique_ptr<FakeSshServer> server;
      std::uint16_t port = 0;
      if (peer == Peer::SilentAuth) {
        server = FakeSshServer::start(FakeSshServer::Script::SilentAuth, "ssh-ed25519", m_host_key);
        ASSERT_TRUE(server);
        port = server->port();
      } else {
        stalling = std::make_unique<StallingPeer>(peer == Peer::Silent
                                                      ? StallingPeer::Mode::Silent
                                                      : StallingPeer::Mode::BannerThenStall);
        port = stalling->port();
      }
      std::stop_source source;
      CallLimits limits{source.get_token(), std::nullopt};
      const auto started = std::chrono::steady_clock::now();
      std::jthread stopper;
      if (expected == Interrupted::DeadlinePassed) {
        limits.deadline = started + 1s;
      } else {
        stopper = std::jthread([&source] {
          std::this_thread::sleep_for(300ms);
          source.request_stop();
        });
      }
      auto output = manager("ed25519")->run_command("127.0.0.1", port, "true", limits);
      const auto elapsed = std::chrono::steady_clock::now() - started;
      ASSERT_FALSE(output) << name;
      ASSERT_TRUE(std::holds_alternative<Interrupted>(output.error()))
          << name << ": " << std::get<SshError>(output.error()).display();
      EXPECT_EQ(std::get<Interrupted>(output.error()), expected) << name;
      EXPECT_LT(elapsed, 5s) << name;
    }
  }
}

TEST_F(FakeServerTest, RsaHashFollowsTheAnnouncedAlgorithms) {
  for (const auto& [announced, hash] :
       {std::pair{"rsa-sha2-256,ssh-rsa", "Some(Sha256)"}, std::pair{"ssh-rsa", "None"},
        std::pair{"ssh-ed25519", "None"}}) {
    auto server =
        FakeSshServer::start(FakeSshServer::Script::StatusThenLateData, announced, m_host_key);
    ASSERT_TRUE(server);
    LogCapture log;
    // libssh's server leaves a refused algorithm unanswered; a short limit ends that wait.
    SshManager::Settings settings;
    settings.inactivity_timeout = std::chrono::seconds(2);
    auto m = manager("rsa", settings);
    (void)m->run_command("127.0.0.1", server->port(), "true");
    EXPECT_EQ(log.count(fmt::format("INFO {}: authenticating with Rsa {{ hash: None }} key "
                                    "(fingerprint {}, rsa_hash={})",
                                    label(*server), test_keys::fingerprint("rsa"), hash)),
              1u)
        << announced << ::testing::PrintToString(log.lines());
  }
}

}  // namespace
}  // namespace tessaly::ssh
