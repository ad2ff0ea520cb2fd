#include "commons/ssh/known_hosts.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <sstream>

#include "support/error.h"
#include "support/files.h"
#include "support/text.h"

namespace tessaly::ssh {
namespace {

std::mutex g_append_lock;

bool hashed_entry_names(std::string_view entry, std::string_view name) {
  // |1|base64(salt)|base64(hmac-sha1(salt, name))
  const std::size_t bar = entry.find('|', 3);
  if (entry.substr(0, 3) != "|1|" || bar == std::string_view::npos) {
    return false;
  }
  std::string salt;
  std::string expected;
  if (!base64_decode(entry.substr(3, bar - 3), salt) ||
      !base64_decode(entry.substr(bar + 1), expected)) {
    return false;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (salt.empty() || HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
                           reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest,
                           &length) == nullptr) {
    return false;
  }
  return expected == std::string_view(reinterpret_cast<const char*>(digest), length);
}

bool host_field_names(std::string_view field, std::string_view name) {
  if (field.substr(0, 1) == "|") {
    return hashed_entry_names(field, name);
  }
  while (!field.empty()) {
    const std::size_t comma = field.find(',');
    if (field.substr(0, comma) == name) {
      return true;
    }
    field = comma == std::string_view::npos ? std::string_view{} : field.substr(comma + 1);
  }
  return false;
}

// The OS text alone: the caller names the file.
Error os_failure(int err) { return Error(os_error_text(err)).set_os_error(err); }

}  // namespace

std::string known_hosts_name(std::string_view host, std::uint16_t port) {
  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return port == 22 ? lower : fmt::format("[{}]:{}", lower, port);
}

Result<void> append_known_host(const std::filesystem::path& file, std::string_view line) {
  const std::string text = std::string(line) + "\n";
  std::lock_guard lock(g_append_lock);
  Fd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) {
    if (errno == ELOOP) return Error(std::string(k_symbolic_link_refused)).set_os_error(ELOOP);
    return os_failure(errno);
  }
  const ssize_t written = ::write(fd.get(), text.data(), text.size());
  if (written < 0) {
    return os_failure(errno);
  }
  if (written != static_cast<ssize_t>(text.size())) {
    return Error("short write");
  }
  return ok();
}

std::size_t find_known_host_line(const std::filesystem::path& file, std::string_view name) {
  const auto text = read_file(file, k_default_read_limit, Links::Refuse);
  if (!text) return 0;
  std::istringstream in(*text);
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string_view rest(line);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.empty() || rest.front() == '#' || rest.front() == '@') {
      continue;
    }
    const std::size_t end = rest.find_first_of(" \t");
    if (host_field_names(rest.substr(0, end), name)) {
      return number;
    }
  }
  return 0;
}

}  // namespace tessaly::ssh
