// The agent driven by OpenSSH's own tools: ssh-add, ssh (logging in to a real sshd) and
// ssh-keygen -Y sign/verify.

#include <gtest/gtest.h>

#include "commons/ssh/ansible_agent.h"
#include "test_keys.h"
#include "testing/sshd_suite.h"

namespace tessaly::ssh {
namespace {

namespace fs = std::filesystem;
using tessaly::testing::run;
using tessaly::testing::RunOptions;
using tessaly::testing::RunResult;

// The key types under test. They are handed to test_keys::sshd_options for the suite's server and
// looped over by SshLogsInWithEveryKeyType, so every key started there should be accepted by that
// server.
const char* const k_key_names[] = {"ed25519", "ecdsa256", "ecdsa384", "ecdsa521", "rsa"};

class AgentOpenSshTest : public tessaly::testing::SshdSuite<AgentOpenSshTest> {
 public:
  static tessaly::testing::Sshd::Options sshd_options() {
    return test_keys::sshd_options(k_key_names);
  }

 protected:
  // Decodes the named test key with no passphrase and starts an agent whose files live under this
  // test's temp tree. A failed decode or start is recorded with EXPECT_TRUE rather than stopping
  // the test.
  std::unique_ptr<AnsibleAgent> start_agent(const std::string& name) {
    auto key = PrivateKey::decode_openssh(test_keys::key_text(name), std::nullopt);
    EXPECT_TRUE(key);
    auto agent = AnsibleAgent::start(*key, m_tree.path());
    EXPECT_TRUE(agent);
    return std::move(*agent);
  }

  // Runs an OpenSSH tool with SSH_AUTH_SOCK set to this agent's socket. The 30-second timeout
  // turns a hung tool into a failed run instead of a stuck test.
  RunResult with_agent(const AnsibleAgent& agent, std::vector<std::string> argv) {
    RunOptions options;
    options.env["SSH_AUTH_SOCK"] = agent.socket_path().string();
    options.timeout = std::chrono::seconds(30);
    return run(argv, options);
  }

  // IdentityFile points at a "none" path in the tree that is never created, so ssh cannot fall
  // back to the user's default key files. A successful login therefore means the agent produced
  // the signature. Host keys go to "kh" in the tree, and the remote command is "true". Any extra
  // options are appended after these two.
  RunResult ssh_login(const AnsibleAgent& agent, std::vector<std::string> extra = {}) {
    std::vector<std::string> options = {"-o", "IdentityAgent=" + agent.socket_path().string(), "-o",
                                        "IdentityFile=" + (m_tree.path() / "none").string()};
    options.insert(options.end(), extra.begin(), extra.end());
    return with_agent(agent, s_sshd->ssh_argv(m_tree.path() / "kh", options, "true"));
  }

  tessaly::testing::TempTree m_tree{"agent-openssh"};
};

// The agent serves one fixed key under the comment wqo-installer, whatever comment the key file
// carried. -L must print the .pub text with its trailing comment cut at the last space and
// replaced by that comment. Adding another key and deleting all keys must both fail.
TEST_F(AgentOpenSshTest, SshAddListsTheKeyAndCannotChangeIt) {
  auto agent = start_agent("rsa");
  const RunResult list = with_agent(*agent, {"ssh-add", "-l"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.out, "2048 " + test_keys::fingerprint("rsa") + " wqo-installer (RSA)\n");
  const RunResult public_keys = with_agent(*agent, {"ssh-add", "-L"});
  ASSERT_EQ(public_keys.exit_code, 0);
  const std::string pub = test_keys::key_text("rsa.pub");
  EXPECT_EQ(public_keys.out, pub.substr(0, pub.rfind(' ')) + " wqo-installer\n");
  EXPECT_NE(with_agent(*agent, {"ssh-add", test_keys::key_path("ed25519")}).exit_code, 0);
  EXPECT_NE(with_agent(*agent, {"ssh-add", "-D"}).exit_code, 0);
}

TEST_F(AgentOpenSshTest, SshLogsInWithEveryKeyType) {
  // Each iteration starts a fresh agent for one key type, and that agent is destroyed at the end
  // of the iteration.
  for (const char* name : k_key_names) {
    auto agent = start_agent(name);
    const RunResult login = ssh_login(*agent);
    EXPECT_EQ(login.exit_code, 0) << name << ": " << login.err;
  }
  auto agent = start_agent("rsa");
  // Restricting ssh to rsa-sha2-256 makes it ask the agent for a SHA-256 RSA signature rather than
  // the default.
  const RunResult sha256 = ssh_login(*agent, {"-o", "PubkeyAcceptedAlgorithms=rsa-sha2-256"});
  EXPECT_EQ(sha256.exit_code, 0) << sha256.err;
}

TEST_F(AgentOpenSshTest, SshKeygenSignsThroughTheAgentAndVerifies) {
  auto agent = start_agent("ed25519");
  // Only the public key is there, so ssh-keygen must ask the agent.
  const fs::path pub = m_tree.path() / "key.pub";
  // Only the public half is written, so ssh-keygen must ask the agent for the signature.
  tessaly::testing::write_text(pub, test_keys::key_text("ed25519.pub"));
  const fs::path message = m_tree.path() / "msg";
  tessaly::testing::write_text(message, "signed text\n");
  // ssh-keygen -Y sign writes the signature to the message path plus ".sig", which the verify step
  // reads back.
  const RunResult sign = with_agent(
      *agent, {"ssh-keygen", "-Y", "sign", "-f", pub.string(), "-n", "test", message.string()});
  ASSERT_EQ(sign.exit_code, 0) << sign.err;
  const fs::path signers = m_tree.path() / "allowed";
  // The allowed-signers line maps the principal "tester" to the ed25519 public key, matching the
  // -I argument given to verify.
  tessaly::testing::write_text(signers, "tester " + test_keys::key_text("ed25519.pub"));
  RunOptions options;
  // verify reads the signed data from stdin, so it must receive exactly the text written to the
  // message file.
  options.stdin_text = "signed text\n";
  const RunResult verify = run({"ssh-keygen", "-Y", "verify", "-f", signers.string(), "-I",
                                "tester", "-n", "test", "-s", message.string() + ".sig"},
                               options);
  EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
}

}  // namespace
}  // namespace tessaly::ssh
