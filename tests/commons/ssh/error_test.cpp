#include <gtest/gtest.h>

#include "commons/ssh/error.h"

namespace tessaly::ssh {
namespace {

using namespace std::chrono_literals;

TEST(SshErrorTest, DisplayAndDebugForms) {
  struct Case {
    SshError error;
    std::string display;
    std::string debug;
  };
  const Case cases[] = {
      {SshError::connect("SshManager has no SSH identity configured"),
       "failed to connect: SshManager has no SSH identity configured",
       "Connect(\"SshManager has no SSH identity configured\")"},
      {SshError::timeout(10s), "SSH operation timed out after 10s", "Timeout(10s)"},
      {SshError::timeout(300ms), "SSH operation timed out after 300ms", "Timeout(300ms)"},
      {SshError::timeout(1500ms), "SSH operation timed out after 1.5s", "Timeout(1.5s)"},
      {SshError::remote(std::nullopt, "x"), "remote command failed (exit None): x",
       "Remote { code: None, stderr: \"x\" }"},
      {SshError::remote(2, "a\"b"), "remote command failed (exit Some(2)): a\"b",
       "Remote { code: Some(2), stderr: \"a\\\"b\" }"},
      {SshError::auth_failed("u@h:22"), "SSH authentication failed for u@h:22",
       "AuthFailed(\"u@h:22\")"},
      {SshError::host_key_rejected("u@h:22"), "host key rejected for u@h:22",
       "HostKeyRejected(\"u@h:22\")"},
      {SshError::key_decrypt("The key is encrypted"),
       "could not decrypt private key (wrong passphrase?): The key is encrypted",
       "KeyDecrypt(\"The key is encrypted\")"},
      {SshError::key_format("Could not read key"), "invalid private key format: Could not read key",
       "KeyFormat(\"Could not read key\")"},
      {SshError::key_not_found("/k/id\xff"), "private key not found: /k/id\xEF\xBF\xBD",
       "KeyNotFound(\"/k/id\xEF\xBF\xBD\")"},
      {SshError::channel("u@h:22: x\n"), "SSH channel error: u@h:22: x\n",
       "Channel(\"u@h:22: x\\n\")"},
      {SshError::agent("bind: x"), "ssh-agent error: bind: x", "Agent(\"bind: x\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(Error(c.error).chain(), c.display);
  }
}

}  // namespace
}  // namespace tessaly::ssh
