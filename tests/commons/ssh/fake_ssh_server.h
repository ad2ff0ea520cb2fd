#pragma once
// A one-connection SSH server built on libssh's server side, for what OpenSSH cannot be made to
// do: a chosen server-sig-algs list, late data after the exit status, a channel closed without
// an exit status, a refused exec, an authentication request left unanswered. It accepts any
// public key. It listens on 127.0.0.1 on a free port and serves one session on its own thread.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

struct ssh_bind_struct;

namespace tessaly::ssh::test_keys {

class FakeSshServer {
 public:
  enum class Script {
    StatusThenLateData,  // "a", exit status 0, "late", close
    DataThenClose,       // "x", close with no exit status
    RefuseExec,          // exec refused, then close
    SilentAuth,          // never answers the authentication request
  };

  // `sig_algs`: the public-key algorithms it accepts, announced as server-sig-algs.
  static std::unique_ptr<FakeSshServer> start(Script script, const std::string& sig_algs,
                                              const std::string& host_key_path);
  ~FakeSshServer();

  std::uint16_t port() const { return m_port; }

 private:
  FakeSshServer() = default;
  void serve();

  Script m_script = Script::StatusThenLateData;
  ssh_bind_struct* m_bind = nullptr;
  std::uint16_t m_port = 0;
  std::jthread m_thread;
};

// A peer on 127.0.0.1 and a free port that stalls a client: `Silent` leaves connections
// waiting in the kernel's queue (nobody accepts); `BannerThenStall` accepts one, sends an SSH
// identification line and then says nothing more. Connections close on release.
class StallingPeer {
 public:
  enum class Mode { Silent, BannerThenStall };
  explicit StallingPeer(Mode mode);
  ~StallingPeer();
  StallingPeer(const StallingPeer&) = delete;
  StallingPeer& operator=(const StallingPeer&) = delete;

  std::uint16_t port() const { return m_port; }

 private:
  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::jthread m_thread;
};

}  // namespace tessaly::ssh::test_keys
