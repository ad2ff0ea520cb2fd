/*
 * Works out where the state directory lives and turns any state path into an absolute one using
 * text alone. expand_and_absolutize gathers the home directory, used only when it is valid UTF-8,
 * and the working directory. It then passes the text to expand_and_absolutize_with, which never
 * touches the file system. default_state_dir chooses a candidate from the environment variable or
 * the home directory and sends it through the same step.
 */
#include "commons/context/store/paths.h"

#include <unistd.h>

#include <vector>

#include "support/env.h"
#include "support/text.h"

namespace tessaly {
namespace {

std::optional<std::string> utf8_home() {
  const auto home = home_dir();
  if (!home || !is_valid_utf8(home->native())) return std::nullopt;
  return home->native();
}

std::optional<std::string> working_directory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // getcwd fails with ERANGE when the buffer is too short, so the buffer doubles from 4096
    // bytes; 2 MiB (4096 doubled nine times) is the last size tried. Past that size, or on any
    // other error, the working directory counts as unknown.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

}  // namespace

std::string expand_and_absolutize_with(std::string_view text,
                                       const std::optional<std::string>& home,
                                       const std::optional<std::string>& cwd) {
  std::string expanded(text);
  if (home && (text == "~" || text.starts_with("~/"))) {
    // Only a bare or leading "~" is replaced: "~/a" with home "/h" gives "/h/a", while "~user/a"
    // stays as written.
    expanded = *home + std::string(text.substr(1));
  }
  if (expanded.empty() || (!expanded.starts_with("/") && !cwd)) return expanded;

  const std::string joined = expanded.starts_with("/") ? expanded : *cwd + "/" + expanded;
  std::string out;
  std::size_t i = 0;
  // Walks the joined text one component at a time, skipping runs of "/". For example, cwd "/w" and
  // text "a//./b/" give joined "/w/a//./b/", then out "/w/a/b", and the trailing slash brings it
  // back to "/w/a/b/".
  while (i < joined.size()) {
    if (joined[i] == '/') {
      ++i;
      continue;
    }
    const std::size_t end = std::min(joined.find('/', i), joined.size());
    const std::string_view component = std::string_view(joined).substr(i, end - i);
    if (component != ".") {
      out += '/';
      out += component;
    }
    i = end;
  }
  // A path made only of slashes and "." components, such as "/./", leaves out empty, so it becomes
  // the root.
  if (out.empty()) out = "/";
  if (joined.ends_with("/") && !out.ends_with("/")) out += '/';
  return out;
}

std::filesystem::path expand_and_absolutize(const std::filesystem::path& path) {
  return expand_and_absolutize_with(utf8_lossy(path.native()), utf8_home(), working_directory());
}

bool state_dir_variable_is_empty() {
  const auto value = env_var(k_state_dir_variable);
  return value && value->empty();
}

std::string default_state_dir() {
  std::filesystem::path candidate;
  if (auto value = env_var(k_state_dir_variable); value && !value->empty()) {
    candidate = *value;
  } else if (auto home = home_dir()) {
    candidate = *home / ".zuvo-installer";
  } else {
    candidate = ".zuvo-installer";
  }
  return utf8_lossy(expand_and_absolutize(candidate).native());
}

}  // namespace tessaly
