#include "fake_ssh_server.h"

#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testing/sshd_fixture.h"

namespace tessaly::ssh::test_keys {

std::unique_ptr<FakeSshServer> FakeSshServer::start(Script script, const std::string& sig_algs,
                                                    const std::string& host_key_path) {
  std::unique_ptr<FakeSshServer> server(new FakeSshServer());
  server->m_script = script;
  server->m_bind = ssh_bind_new();
  server->m_port = tessaly::testing::free_loopback_port();
  const unsigned int port = server->m_port;
  const bool process_config = false;
  if (ssh_bind_options_set(server->m_bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &process_config) !=
          SSH_OK ||
      ssh_bind_options_set(server->m_bind, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1") != SSH_OK ||
      ssh_bind_options_set(server->m_bind, SSH_BIND_OPTIONS_BINDPORT, &port) != SSH_OK ||
      ssh_bind_options_set(server->m_bind, SSH_BIND_OPTIONS_HOSTKEY, host_key_path.c_str()) !=
          SSH_OK ||
      ssh_bind_options_set(server->m_bind, SSH_BIND_OPTIONS_PUBKEY_ACCEPTED_KEY_TYPES,
                           sig_algs.c_str()) != SSH_OK ||
      ssh_bind_listen(server->m_bind) != SSH_OK) {
    return nullptr;
  }
  server->m_thread = std::jthread([raw = server.get()] { raw->serve(); });
  return server;
}

FakeSshServer::~FakeSshServer() {
  if (m_thread.joinable()) m_thread.join();
  if (m_bind != nullptr) ssh_bind_free(m_bind);
}

void FakeSshServer::serve() {
  ssh_session session = ssh_new();
  if (ssh_bind_accept(m_bind, session) != SSH_OK || ssh_handle_key_exchange(session) != SSH_OK) {
    ssh_free(session);
    return;
  }
  ssh_channel channel = nullptr;
  bool done = false;
  while (!done) {
    ssh_message message = ssh_message_get(session);
    if (message == nullptr) break;
    const int type = ssh_message_type(message);
    const int subtype = ssh_message_subtype(message);
    if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_PUBLICKEY) {
      if (m_script != Script::SilentAuth) ssh_message_auth_reply_success(message, 0);
    } else if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION) {
      channel = ssh_message_channel_request_open_reply_accept(message);
    } else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_EXEC &&
               channel != nullptr) {
      switch (m_script) {
        case Script::StatusThenLateData:
          ssh_message_channel_request_reply_success(message);
          ssh_channel_write(channel, "a", 1);
          ssh_channel_request_send_exit_status(channel, 0);
          ssh_channel_write(channel, "late", 4);
          break;
        case Script::DataThenClose:
          ssh_message_channel_request_reply_success(message);
          ssh_channel_write(channel, "x", 1);
          break;
        default:
          ssh_message_reply_default(message);
      }
      ssh_channel_send_eof(channel);
      ssh_channel_close(channel);
      done = true;
    } else if (type == SSH_REQUEST_AUTH) {
      ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_PUBLICKEY);
      ssh_message_reply_default(message);
    } else {
      ssh_message_reply_default(message);
    }
    ssh_message_free(message);
  }
  // Let the client read what was sent before the session goes.
  if (channel != nullptr) {
    char buffer[64];
    ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, 2000);
    ssh_channel_free(channel);
  }
  ssh_disconnect(session);
  ssh_free(session);
}

StallingPeer::StallingPeer(Mode mode) {
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listener, 16) != 0 ||
      ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  m_port = ntohs(address.sin_port);
  if (mode == Mode::Silent) return;
  m_thread = std::jthread([fd = m_listener](std::stop_token stop) {
    pollfd pending{fd, POLLIN, 0};
    while (!stop.stop_requested() && ::poll(&pending, 1, 50) == 0) {
    }
    if (stop.stop_requested()) return;
    const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return;
    constexpr std::string_view k_banner = "SSH-2.0-OpenSSH_9.2p1 stall\r\n";
    (void)::write(peer, k_banner.data(), k_banner.size());
    while (!stop.stop_requested()) ::usleep(20 * 1000);
    ::close(peer);
  });
}

StallingPeer::~StallingPeer() {
  if (m_thread.joinable()) {
    m_thread.request_stop();
    m_thread.join();
  }
  ::close(m_listener);
}

}  // namespace tessaly::ssh::test_keys
