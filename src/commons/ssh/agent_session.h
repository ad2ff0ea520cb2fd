#pragma once
// AgentSession: the SSH agent protocol's request handling for one connection of the in-process
// agent. It serves exactly one identity (the operator's key, comment "wqo-installer"), signs with
// it, accepts the session-bind extension, and answers every other request (adding, removing or
// locking keys included) with the protocol's failure message.

#include <memory>
#include <string>
#include <string_view>

#include "commons/ssh/private_key.h"

namespace tessaly::ssh {

// Message numbers of the agent protocol that this agent uses.
namespace agent_msg {
inline constexpr std::uint8_t k_failure = 5;
inline constexpr std::uint8_t k_success = 6;
inline constexpr std::uint8_t k_request_identities = 11;
inline constexpr std::uint8_t k_identities_answer = 12;
inline constexpr std::uint8_t k_sign_request = 13;
inline constexpr std::uint8_t k_sign_response = 14;
inline constexpr std::uint8_t k_extension = 27;
}  // namespace agent_msg

inline constexpr std::string_view k_agent_comment = "wqo-installer";

class AgentSession {
 public:
  explicit AgentSession(std::shared_ptr<const PrivateKey> key)
      : m_comment(k_agent_comment), m_key(std::move(key)) {}

  // Answers one request (its type byte and payload, without the length) with the reply's type
  // byte and payload. A failing handler is logged ("Error handling message: …") and answered
  // with the failure message; the connection stays usable.
  std::string handle(std::string_view request) const;

 private:
  SshResult<std::string> request_identities() const;
  SshResult<std::string> sign(std::string_view payload) const;
  SshResult<std::string> extension(std::string_view payload) const;

  std::string m_comment;
  std::shared_ptr<const PrivateKey> m_key;
};

}  // namespace tessaly::ssh
