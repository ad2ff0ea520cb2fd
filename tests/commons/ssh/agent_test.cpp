/*
 * Exercises the agent at the protocol level, with no OpenSSH tools involved. A raw Unix-socket
 * Client frames each request as a length-prefixed string with WireWriter, and the tests decode the
 * replies with WireReader. Each test starts an agent for one decoded test key under a fresh
 * BaseDir, then talks to its socket. The tests cover identity listing, signing per key type and
 * RSA flag, refusal of requests the agent does not serve, malformed frames, file modes, cleanup
 * when the agent is dropped, and the error for a socket path that is too long.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "commons/ssh/agent_session.h"
#include "commons/ssh/ansible_agent.h"
#include "commons/ssh/wire.h"
#include "test_keys.h"
#include "testing/sshd_fixture.h"

namespace tessaly::ssh {
namespace {

namespace fs = std::filesystem;

// A private base directory for one test, removed afterwards.
struct BaseDir : tessaly::testing::TempTree {
  // EXPECT_FALSE flags a temp tree that could not be created, before any agent is started in it.
  BaseDir() : TempTree("agent-test") { EXPECT_FALSE(path().empty()); }
};

// A raw agent-protocol client on the agent's socket.
class Client {
 public:
  // The socket is opened in the initializer, and any connect failure is recorded with EXPECT_EQ
  // rather than thrown. address is zero-filled and strncpy copies at most sizeof sun_path - 1
  // bytes, so the path always ends in a NUL.
  explicit Client(const fs::path& socket) : m_fd(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~Client() { ::close(m_fd); }

  void send_raw(std::string_view bytes) {
    // MSG_NOSIGNAL makes a send to a connection the agent has closed return an error instead of
    // raising SIGPIPE in the test process.
    ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Wraps the body as an SSH string: a 4-byte big-endian length followed by the bytes, which is
  // the agent's frame format.
  void send_frame(std::string_view body) {
    WireWriter frame;
    frame.string(body);
    send_raw(frame.data());
  }
  // The next reply body, or nullopt when the agent closed the connection.
  std::optional<std::string> read_frame() {
    // A short read of the 4-byte length, or of the body it announces, means the peer closed the
    // connection. Either case yields nullopt.
    std::string length = read_exact(4);
    if (length.size() < 4) return std::nullopt;
    WireReader reader(length);
    std::uint32_t size = 0;
    reader.u32(size);
    std::string body = read_exact(size);
    if (body.size() < size) return std::nullopt;
    return body;
  }
  std::optional<std::string> request(std::string_view body) {
    send_frame(body);
    return read_frame();
  }

 private:
  // Loops because recv may return fewer bytes than asked, reading at most 4096 bytes per call. On
  // end of stream or an error it stops and returns what it has, which can be shorter than count.
  std::string read_exact(std::size_t count) {
    std::string out;
    char chunk[4096];
    while (out.size() < count) {
      const ssize_t n = ::recv(m_fd, chunk, std::min(sizeof chunk, count - out.size()), 0);
      if (n <= 0) break;
      out.append(chunk, static_cast<std::size_t>(n));
    }
    return out;
  }

  int m_fd;
};

// Builds a request body that is only the one-byte message type, with no payload.
std::string message(std::uint8_t type) { return std::string(1, static_cast<char>(type)); }

// Lays out a sign request as the type byte, the key blob, the data to sign and the flags word.
std::string sign_request(std::string_view blob, std::string_view data, std::uint32_t flags) {
  WireWriter writer;
  writer.u8(agent_msg::k_sign_request).string(blob).string(data).u32(flags);
  return writer.take();
}

std::shared_ptr<const PrivateKey> load(const std::string& name) {
  auto key = PrivateKey::decode_openssh(test_keys::key_text(name), std::nullopt);
  EXPECT_TRUE(key);
  return *key;
}

std::unique_ptr<AnsibleAgent> start(const std::shared_ptr<const PrivateKey>& key,
                                    const fs::path& base) {
  auto agent = AnsibleAgent::start(key, base);
  EXPECT_TRUE(agent) << agent.error().display();
  return std::move(*agent);
}

TEST(AgentTest, ListsItsOneIdentity) {
  BaseDir base;
  auto key = load("ed25519");
  auto agent = start(key, base.path());
  Client client(agent->socket_path());
  auto reply = client.request(message(agent_msg::k_request_identities));
  ASSERT_TRUE(reply);
  WireReader reader(*reply);
  std::uint8_t type = 0;
  std::uint32_t count = 0;
  std::string_view blob, comment;
  // at_end requires that nothing follows the single identity, so a reply listing extra keys or
  // carrying trailing bytes fails.
  ASSERT_TRUE(reader.u8(type) && reader.u32(count) && reader.string(blob) &&
              reader.string(comment) && reader.at_end());
  EXPECT_EQ(type, agent_msg::k_identities_answer);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(blob, test_keys::pub_blob("ed25519"));
  EXPECT_EQ(comment, "wqo-installer");
}

// key names a test key, flags is the sign-request flags word, and algorithm is the signature
// algorithm the reply must verify as.
struct SignCase {
  const char* key;
  std::uint32_t flags;
  const char* algorithm;
};

class AgentSignTest : public ::testing::TestWithParam<SignCase> {};

TEST_P(AgentSignTest, SignsWithTheServedKey) {
  const SignCase& c = GetParam();
  BaseDir base;
  auto key = load(c.key);
  auto agent = start(key, base.path());
  Client client(agent->socket_path());
  auto reply = client.request(sign_request(key->public_blob(), "session data", c.flags));
  ASSERT_TRUE(reply);
  WireReader reader(*reply);
  std::uint8_t type = 0;
  std::string_view signature;
  ASSERT_TRUE(reader.u8(type) && reader.string(signature) && reader.at_end());
  EXPECT_EQ(type, agent_msg::k_sign_response);
  // verified_algorithm checks the signature against the key's public half and reports which
  // algorithm it was made with.
  EXPECT_EQ(test_keys::verified_algorithm(key->evp(), "session data", signature), c.algorithm);
}

// For RSA, flags 2 and 6 must yield rsa-sha2-256, while 0 and 4 yield rsa-sha2-512, so the 2 bit
// wins even when 4 is also set. Flags do not change the non-RSA cases.
INSTANTIATE_TEST_SUITE_P(Keys, AgentSignTest,
                         ::testing::Values(SignCase{"rsa", 0, "rsa-sha2-512"},
                                           SignCase{"rsa", 2, "rsa-sha2-256"},
                                           SignCase{"rsa", 4, "rsa-sha2-512"},
                                           SignCase{"rsa", 6, "rsa-sha2-256"},
                                           SignCase{"ecdsa256", 0, "ecdsa-sha2-nistp256"},
                                           SignCase{"ecdsa384", 0, "ecdsa-sha2-nistp384"},
                                           SignCase{"ecdsa521", 0, "ecdsa-sha2-nistp521"},
                                           SignCase{"ed25519", 0, "ssh-ed25519"}));

TEST(AgentTest, RefusesWhatItDoesNotServeAndStaysUsable) {
  BaseDir base;
  auto key = load("ed25519");
  auto agent = start(key, base.path());
  Client client(agent->socket_path());
  // The certificate reuses the served key's public material as its body.
  WireWriter certificate;  // a certificate for the served key
  certificate.string("ssh-ed25519-cert-v01@openssh.com").string("nonce");
  // substr(4 + 11) drops the 4-byte length and the 11-byte "ssh-ed25519" type name from the public
  // blob. Only the key's own field is left to splice in.
  certificate.raw(key->public_blob().substr(4 + 11)).u32(0).string("rest");
  WireWriter session_bind;
  session_bind.u8(agent_msg::k_extension).string("session-bind@openssh.com").string("x");
  WireWriter other_extension;
  other_extension.u8(agent_msg::k_extension).string("query");
  // Every case is sent on the same connection, in order. The final identities request checks that
  // none of the refusals closed it. A frame cut to 7 bytes of body must get a failure reply, not a
  // dropped connection.
  const std::pair<std::string, std::uint8_t> cases[] = {
      {sign_request(test_keys::pub_blob("stranger"), "data", 0), agent_msg::k_failure},
      {sign_request(certificate.data(), "data", 0), agent_msg::k_sign_response},
      {sign_request("truncated", "", 0).substr(0, 7), agent_msg::k_failure},
      {session_bind.data(), agent_msg::k_success},
      {other_extension.data(), agent_msg::k_failure},
      {message(17), agent_msg::k_failure},  // add identity
      {message(19), agent_msg::k_failure},  // remove all identities
      {message(22), agent_msg::k_failure},  // lock
      {message(agent_msg::k_request_identities), agent_msg::k_identities_answer},
  };
  for (const auto& [request, expected] : cases) {
    auto reply = client.request(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(static_cast<std::uint8_t>((*reply)[0]), expected);
  }
}

// Frames with a zero length or above k_max_agent_frame must close only their own connection. A
// client that disconnects mid-frame must not stop the agent from serving a new connection.
TEST(AgentTest, BadFramesCloseOnlyTheirConnection) {
  BaseDir base;
  auto agent = start(load("ed25519"), base.path());
  WireWriter oversize;
  oversize.u32(static_cast<std::uint32_t>(k_max_agent_frame + 1)).u8(11);
  for (const std::string& frame : {std::string(4, '\0'), oversize.take()}) {
    Client bad(agent->socket_path());
    bad.send_raw(frame);
    EXPECT_EQ(bad.read_frame(), std::nullopt);
  }
  {
    Client truncated(agent->socket_path());
    // The header declares a 9-byte body but only one byte follows, and the client closes the
    // socket at the end of the block.
    truncated.send_raw(std::string("\0\0\0\x09\x0b", 5));
  }
  Client good(agent->socket_path());
  EXPECT_TRUE(good.request(message(agent_msg::k_request_identities)));
}

// The agent's private directory and socket must carry exact modes, and dropping the agent must
// remove the directory even while a client is still connected.
TEST(AgentTest, PrivateModesAndCleanupOnDrop) {
  BaseDir base;
  auto agent = start(load("ed25519"), base.path());
  const fs::path dir = agent->temp_dir();
  EXPECT_EQ(dir.parent_path(), base.path());
  EXPECT_TRUE(dir.filename().string().starts_with("tessaly-ssh-agent-")) << dir;
  // "tessaly-ssh-agent-" is 18 characters, so a total of 24 means a 6-character suffix.
  EXPECT_EQ(dir.filename().string().size(), 24u);
  struct stat info {};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(agent->socket_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  {
    // Reset happens inside the block, so the client socket is still open when the agent is
    // destroyed.
    Client open_client(agent->socket_path());  // still connected while the agent goes
    agent.reset();
  }
  EXPECT_FALSE(fs::exists(dir));
}

TEST(AgentTest, TooLongSocketPathFailsAndLeavesNothing) {
  BaseDir base;
  // Unix socket paths must fit in sun_path, which holds 108 bytes on Linux. The base path plus a
  // 100-character directory plus the agent's own directory name goes past that, so bind must fail
  // with ENAMETOOLONG.
  const fs::path deep = base.path() / std::string(100, 'd');
  fs::create_directory(deep);
  auto agent = AnsibleAgent::start(load("ed25519"), deep);
  ASSERT_FALSE(agent);
  EXPECT_EQ(agent.error().display(), "ssh-agent error: bind: File name too long (os error 36)");
  // The agent's temp directory must already be removed when start reports the failure.
  EXPECT_TRUE(fs::is_empty(deep));
}

}  // namespace
}  // namespace tessaly::ssh
