/*
 * Answers one agent-protocol request by dispatching on its leading type byte to a handler that
 * lists the identity, signs, or accepts an extension. Each handler either builds its reply with
 * WireWriter or returns an error. handle logs any handler error and turns it, or an unknown type,
 * into the one-byte failure reply. The session holds a shared key and a comment and changes no
 * state, so each request stands alone.
 */
#include "commons/ssh/agent_session.h"

#include "commons/ssh/wire.h"
#include "support/log.h"
#include "support/text.h"

namespace tessaly::ssh {
namespace {

constexpr std::string_view k_target_agent_session =
    "installer_commons::installer::utils::ssh::ansible_agent::unix";
constexpr std::string_view k_session_bind = "session-bind@openssh.com";

// The failure reply is the message number alone, with no payload; the frame length is added by the
// caller.
std::string failure() { return std::string(1, static_cast<char>(agent_msg::k_failure)); }

}  // namespace

std::string AgentSession::handle(std::string_view request) const {
  if (request.empty()) {
    return failure();
  }
  const auto type = static_cast<std::uint8_t>(request[0]);
  // Empty when the request is the type byte alone; request_identities ignores the payload, so
  // extra bytes after its type byte are accepted.
  const std::string_view payload = request.substr(1);
  SshResult<std::string> reply = fail(SshError::agent("unsupported request"));
  switch (type) {
    case agent_msg::k_request_identities:
      reply = request_identities();
      break;
    case agent_msg::k_sign_request:
      reply = sign(payload);
      break;
    case agent_msg::k_extension:
      reply = extension(payload);
      break;
    default:
      return failure();
  }
  // The error text is only logged; the client sees nothing but the failure byte.
  if (!reply) {
    log::error(k_target_agent_session, "Error handling message: {}", reply.error().debug());
    return failure();
  }
  return std::move(*reply);
}

SshResult<std::string> AgentSession::request_identities() const {
  WireWriter writer;
  // The answer lists exactly one key: the count 1, then the public blob and the comment, each as a
  // length-prefixed string.
  writer.u8(agent_msg::k_identities_answer).u32(1).string(m_key->public_blob()).string(m_comment);
  return writer.take();
}

SshResult<std::string> AgentSession::sign(std::string_view payload) const {
  WireReader reader(payload);
  std::string_view blob;
  std::string_view data;
  std::uint32_t flags = 0;
  // The payload must hold exactly blob, data and flags; missing fields or trailing bytes are
  // refused as malformed.
  if (!reader.string(blob) || !reader.string(data) || !reader.u32(flags) || !reader.at_end()) {
    return fail(SshError::agent("malformed sign request"));
  }
  // The requested blob goes through plain_public_blob and must then equal the held key's blob byte
  // for byte; a blob it cannot handle is refused like an unknown key.
  const auto requested = plain_public_blob(blob);
  if (!requested || *requested != m_key->public_blob()) {
    return fail(SshError::agent("agent: unknown key requested"));
  }
  auto signature = m_key->sign(data, flags);
  if (!signature) {
    return fail(signature.error());
  }
  WireWriter writer;
  writer.u8(agent_msg::k_sign_response).string(*signature);
  return writer.take();
}

SshResult<std::string> AgentSession::extension(std::string_view payload) const {
  WireReader reader(payload);
  std::string_view name;
  if (!reader.string(name)) {
    return fail(SshError::agent("malformed extension request"));
  }
  // Only session-bind is accepted; any other name fails, and handle answers with the failure byte.
  if (name != k_session_bind) {
    return fail(SshError::agent(fmt::format("unsupported extension {}", debug_quote(name))));
  }
  // The binding is accepted without being verified or kept.
  return std::string(1, static_cast<char>(agent_msg::k_success));
}

}  // namespace tessaly::ssh
