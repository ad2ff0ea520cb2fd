#pragma once
// The helm model's pieces (helm_model.cpp): one call's arguments as helm reads them, and the
// state the model keeps in "<bin>/helm.state/".
#include <sys/file.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "stand_in_io.h"

namespace tessaly_stand_in::modelled_helm {

using nlohmann::json;

// Short options by their long names, and the options that take a value; any other word that
// starts with "-" must be a known flag, as helm refuses unknown ones.
inline const std::map<std::string, std::string> k_long_names = {
    {"-n", "--namespace"}, {"-f", "--values"}, {"-o", "--output"},        {"-u", "--username"},
    {"-p", "--password"},  {"-a", "--all"},    {"-A", "--all-namespaces"}};
inline const std::set<std::string> k_value_options = {
    "--kube-context", "--kubeconfig", "--namespace", "--version", "--values",
    "--timeout",      "--output",     "--username",  "--password"};
inline const std::set<std::string> k_flags = {
    "--install", "--reset-values",   "--reuse-values", "--create-namespace",
    "--wait",    "--atomic",         "--debug",        "--password-stdin",
    "--all",     "--all-namespaces", "--pending",      "--deployed",
    "--failed"};

// One call's subcommand words, options (each value in order) and flags.
struct HelmCall {
  std::vector<std::string> words;
  std::map<std::string, std::vector<std::string>> options;
  std::set<std::string> flags;

  std::string option(const std::string& name, const std::string& fallback = "") const {
    const auto found = options.find(name);
    return found == options.end() ? fallback : found->second.back();
  }
  bool flag(const std::string& name) const { return flags.contains(name); }
  std::string word(std::size_t i) const { return i < words.size() ? words[i] : ""; }
  std::string namespace_name() const {
    const char* from_env = std::getenv("HELM_NAMESPACE");
    return option("--namespace", from_env != nullptr && *from_env != 0 ? from_env : "default");
  }
};

// Splits the arguments into words, options and flags; "" when they are all known. As helm reads
// them, every argument after "--" is a word.
inline std::string parse(const std::vector<std::string>& args, HelmCall& call) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string word = args[i];
    if (word == "--") {
      call.words.insert(call.words.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        args.end());
      break;
    }
    if (!word.starts_with('-') || word == "-") {
      call.words.push_back(word);
      continue;
    }
    std::optional<std::string> value;
    if (const std::size_t equals = word.find('='); equals != std::string::npos) {
      value = word.substr(equals + 1);
      word.resize(equals);
    }
    if (const auto found = k_long_names.find(word); found != k_long_names.end())
      word = found->second;
    if (word == "--set" || k_value_options.contains(word)) {
      if (!value && i + 1 == args.size()) return "flag needs an argument: " + word;
      call.options[word].push_back(value ? *value : args[++i]);
    } else if (k_flags.contains(word) && !value) {
      call.flags.insert(word);
    } else {
      return "unknown flag: " + word;
    }
  }
  return "";
}

// The model's files, read and written under one exclusive lock held while this lives. A file
// is replaced whole (written beside, then renamed), so a killed call never leaves half of one.
class HelmState {
 public:
  explicit HelmState(const Home& home) : m_dir(home.dir / (home.name + ".state")) {
    std::error_code ec;
    std::filesystem::create_directories(m_dir, ec);
    m_lock = ::open((m_dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    while (m_lock < 0 || ::flock(m_lock, LOCK_EX) != 0) {
      if (m_lock < 0 || errno != EINTR) fail(k_exit_setup, "cannot lock " + m_dir.string());
    }
    releases = read("releases.json", json::array());
    repositories = read("repositories.json", json::array());
    logins = read("registry.json", json::object());
  }
  ~HelmState() { ::close(m_lock); }
  HelmState(const HelmState&) = delete;
  HelmState& operator=(const HelmState&) = delete;

  void save() const {
    write("releases.json", releases);
    write("repositories.json", repositories);
    write("registry.json", logins);
  }
  // The release `name` in `namespace_name`, or null.
  json* release(const std::string& name, const std::string& namespace_name) {
    for (auto& entry : releases) {
      if (entry["name"] == name && entry["namespace"] == namespace_name) return &entry;
    }
    return nullptr;
  }
  // Removes the release `name` in `namespace_name`; false when there is none.
  bool remove_release(const std::string& name, const std::string& namespace_name) {
    for (auto it = releases.begin(); it != releases.end(); ++it) {
      if ((*it)["name"] == name && (*it)["namespace"] == namespace_name) {
        releases.erase(it);
        return true;
      }
    }
    return false;
  }
  // The URL of the repository helm knows as `name`, or "".
  std::string repository_url(const std::string& name) const {
    for (const auto& entry : repositories) {
      if (entry["name"] == name) return entry["url"];
    }
    return "";
  }

  json releases;
  json repositories;
  json logins;

 private:
  json read(const char* name, json fallback) const {
    const auto text = slurp(m_dir / name);
    if (!text) return fallback;
    json parsed = json::parse(*text, nullptr, false);
    if (parsed.is_discarded())
      fail(k_exit_setup, "the helm model's " + std::string(name) + " is not JSON");
    return parsed;
  }
  void write(const char* name, const json& value) const {
    const std::filesystem::path path = m_dir / name;
    const std::filesystem::path next = m_dir / (std::string(name) + ".next");
    const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail(k_exit_setup, "cannot write " + next.string());
    write_all(fd, value.dump(2) + "\n");
    ::close(fd);
    if (::rename(next.c_str(), path.c_str()) != 0)
      fail(k_exit_setup, "cannot replace " + path.string());
  }

  std::filesystem::path m_dir;
  int m_lock = -1;
};

}  // namespace tessaly_stand_in::modelled_helm
