// terraform as a model of the commands the vm step runs in its run directory: `init`, `plan
// -out=tfplan`, `apply -auto-approve tfplan` and `output -json`. It keeps terraform.tfstate there
// as terraform does: version 4, one lineage for the life of the state, a serial raised at each
// write, one resource instance per VM, and a write lock (fcntl, the whole file) held while plan
// and apply run. The scenario's "terraform" object gives each VM name its address
// ("addresses": {"e2e-master-0": "10.213.0.11", …}) and, optionally, the SHA-256 of the
// password the plan must find in terraform.tfvars ("password_sha256"). Nothing secret is written.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "stand_in_io.h"
#include "support/crypto.h"

namespace tessaly_stand_in {
namespace {
// Its own namespace: the stand-in's sources share unity batches.
namespace tf_model {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* k_state_name = "terraform.tfstate";
constexpr const char* k_vm_resource = "openstack_compute_instance_v2";
constexpr const char* k_provider =
    R"(provider["registry.terraform.io/terraform-provider-openstack/openstack"])";

void say(const std::string& text) { write_all(STDOUT_FILENO, text); }

int error(const std::string& summary, const std::string& detail) {
  write_all(STDERR_FILENO, "\nError: " + summary + "\n\n" + detail + "\n");
  return 1;
}

// The variables of terraform.tfvars: `name = "string"` or `name = number`, one a line.
std::map<std::string, std::string> read_tfvars() {
  std::map<std::string, std::string> vars;
  const std::string text = slurp("terraform.tfvars").value_or("");
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t equals = line.find('=');
    const std::size_t name_at = line.find_first_not_of(' ');
    if (equals == std::string::npos || name_at >= equals) continue;
    const std::string name = line.substr(name_at, line.find_first_of(" =", name_at) - name_at);
    const std::size_t value_at = line.find_first_not_of(' ', equals + 1);
    if (value_at == std::string::npos) continue;
    if (line[value_at] != '"') {
      vars[name] = line.substr(value_at);
      continue;
    }
    std::string value;
    for (std::size_t i = value_at + 1; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        const char escaped = line[++i];
        value += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped == 'r' ? '\r' : escaped;
      } else {
        value += line[i];
      }
    }
    vars[name] = value;
  }
  return vars;
}

// terraform.tfstate, opened (created if absent) and write-locked until destroyed, as terraform
// holds it during plan and apply. Every write goes through the locked descriptor: closing any
// other descriptor of the file would drop the lock. A file this process created and left empty
// is removed again, as terraform does after a plan without state.
class LockedState {
 public:
  LockedState() {
    struct stat info {};
    m_created = ::stat(k_state_name, &info) != 0;
    m_fd = ::open(k_state_name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    m_locked = m_fd >= 0 && ::fcntl(m_fd, F_SETLK, &lock) == 0;
    if (!m_locked) return;
    const std::string text = read_all(m_fd);
    if (!text.empty()) m_state = json::parse(text, nullptr, false);
    if (m_state.is_discarded()) fail(k_exit_setup, "terraform.tfstate is not JSON");
  }
  ~LockedState() {
    if (m_created && m_locked && m_state.is_null()) ::unlink(k_state_name);
    if (m_fd >= 0) ::close(m_fd);
  }
  LockedState(const LockedState&) = delete;
  LockedState& operator=(const LockedState&) = delete;

  bool locked() const { return m_locked; }
  // The state as read or last written; null when there is none.
  const json& state() const { return m_state; }

  // Writes the VM instances as the next version of the state, its outputs made from them.
  void write(const json& instances) {
    const json resources = json::array({json{{"mode", "managed"},
                                             {"type", k_vm_resource},
                                             {"name", "vms"},
                                             {"provider", k_provider},
                                             {"instances", instances}}});
    json next = {{"version", 4},
                 {"terraform_version", "1.12.0"},
                 {"serial", m_state.is_null() ? 1 : m_state["serial"].get<long long>() + 1},
                 {"lineage", m_state.is_null() ? json(tessaly::uuid_v4()) : m_state["lineage"]},
                 {"outputs", {{"all_vms", {{"value", all_vms(instances)}}}}},
                 {"resources", resources},
                 {"check_results", nullptr}};
    const std::string text = next.dump(2) + "\n";
    if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, text.data(), text.size(), 0) < 0) {
      fail(k_exit_setup, "cannot write terraform.tfstate");
    }
    m_state = std::move(next);
  }

  // The VM instances of the state; none when there is no state.
  json instances() const {
    if (m_state.is_null()) return json::array();
    for (const auto& resource : m_state["resources"]) {
      if (resource["type"] == k_vm_resource) return resource["instances"];
    }
    return json::array();
  }

 private:
  // all_vms as the configuration's output block makes it: name → address and role, the role
  // being the first word of the instance key.
  static json all_vms(const json& instances) {
    json vms = json::object();
    for (const auto& instance : instances) {
      const std::string key = instance["index_key"];
      const auto& vm = instance["attributes"];
      vms[vm["name"].get<std::string>()] = {{"ip", vm["access_ip_v4"]},
                                            {"role", key.substr(0, key.find('-'))}};
    }
    return vms;
  }

  int m_fd = -1;
  bool m_created = false;
  bool m_locked = false;
  json m_state;
};

int lock_error() {
  return error("Error acquiring the state lock",
               "Error message: resource temporarily unavailable\n\nTerraform acquires a state "
               "lock to protect the state from being written by multiple users at the same time.");
}

// The VMs the configuration asks for, by instance key: "master-0" → its name and flavour.
json wanted_vms(const std::map<std::string, std::string>& vars) {
  json wanted = json::object();
  const auto number = [&](const char* name) {
    return vars.contains(name) ? std::stoi(vars.at(name)) : 0;
  };
  for (const char* role : {"master", "worker"}) {
    for (int i = 0; i < number((std::string(role) + "_count").c_str()); ++i) {
      const std::string key = std::string(role) + "-" + std::to_string(i);
      wanted[key] = {{"name", vars.at("vm_name_prefix") + "-" + key},
                     {"flavor_name", vars.at(std::string(role) + "_flavor")}};
    }
  }
  return wanted;
}

int init() {
  say("Initializing the backend...\nInitializing provider plugins...\n\n"
      "Terraform has been successfully initialized!\n");
  return 0;
}

// Compares the configuration with the state and saves the VMs to create, with the state's version
// the plan was made against.
int plan(const json& model, const std::string& plan_file) {
  const LockedState state;
  if (!state.locked()) return lock_error();
  const auto vars = read_tfvars();
  if (model.contains("password_sha256") &&
      tessaly::sha256_hex(vars.contains("openstack_password") ? vars.at("openstack_password")
                                                              : "") != model["password_sha256"]) {
    return error("Authentication failed", "The request you have made requires authentication.");
  }
  json create = wanted_vms(vars);
  for (const auto& instance : state.instances()) {
    create.erase(instance["index_key"].get<std::string>());
  }
  const json saved = {{"lineage", state.state().is_null() ? json() : state.state()["lineage"]},
                      {"serial", state.state().is_null() ? json() : state.state()["serial"]},
                      {"create", create}};
  const int fd = ::open(plan_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail(k_exit_setup, "cannot write " + plan_file);
  write_all(fd, saved.dump());
  ::close(fd);
  say(create.empty()
          ? "\nNo changes. Your infrastructure matches the configuration.\n"
          : "\nPlan: " + std::to_string(create.size()) + " to add, 0 to change, 0 to destroy.\n");
  say("\nSaved the plan to: " + plan_file + "\n");
  return 0;
}

// The cloud's side of a creation: one line in "<bin>/terraform.created.jsonl", which outlives
// any state, so a test can tell that no VM was created twice.
void record_created(const Home& home, const std::string& name, const std::string& id) {
  const fs::path path = home.dir / (home.name + ".created.jsonl");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) fail(k_exit_setup, "cannot record the creation in " + path.string());
  write_all(fd, json{{"name", name}, {"id", id}, {"pid", ::getpid()}}.dump() + "\n");
  ::close(fd);
}

bool interrupt_pending() {
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  return sigismember(&pending, SIGINT) == 1;
}

// Creates the plan's VMs one at a time, the state written after each. The gate
// "terraform.apply.N" is held after the N-th VM is created and its state written. An interrupt
// lets the VM under way finish, and the apply ends there with exit 1. A dead stdout (the
// installer killed) does not stop it.
int apply(const Home& home, const json& model, const std::string& plan_file) {
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  ::sigprocmask(SIG_BLOCK, &interrupt, nullptr);
  const json saved = json::parse(slurp(plan_file).value_or(""), nullptr, false);
  if (saved.is_discarded()) {
    return error("Failed to load \"" + plan_file + "\" as a plan file", "Not a plan file.");
  }
  LockedState state;
  if (!state.locked()) return lock_error();
  const json& current = state.state();
  if (saved["lineage"] != (current.is_null() ? json() : current["lineage"]) ||
      saved["serial"] != (current.is_null() ? json() : current["serial"])) {
    return error("Saved plan is stale",
                 "The given plan file can no longer be applied because the state was changed "
                 "by another operation after the plan was created.");
  }
  json instances = state.instances();
  int created = 0;
  for (const auto& [key, vm] : saved["create"].items()) {
    if (interrupt_pending()) break;
    const std::string address = "openstack_compute_instance_v2.vms[\"" + key + "\"]";
    const std::string name = vm["name"];
    if (!model.contains("addresses") || !model["addresses"].contains(name)) {
      fail(k_exit_setup, "the scenario gives no address for " + name);
    }
    say(address + ": Creating...\n");
    const std::string id = tessaly::uuid_v4();
    instances.push_back({{"index_key", key},
                         {"schema_version", 0},
                         {"attributes",
                          {{"id", id},
                           {"name", name},
                           {"flavor_name", vm["flavor_name"]},
                           {"access_ip_v4", model["addresses"][name]}}},
                         {"sensitive_attributes", json::array()}});
    state.write(instances);
    record_created(home, name, id);
    say(address + ": Creation complete after 0s [id=" + id + "]\n");
    ++created;
    if (pass_gate(home, "terraform.apply." + std::to_string(created), interrupt_pending) ==
        GateEnd::Stopped) {
      break;
    }
  }
  if (interrupt_pending()) {
    say("\nInterrupt received.\nPlease wait for Terraform to exit or data loss may occur.\n"
        "Gracefully shutting down...\nStopping operation...\n");
    return error("execution halted", "Apply interrupted after " + std::to_string(created) + " of " +
                                         std::to_string(saved["create"].size()) +
                                         " resources were created.");
  }
  say("\nApply complete! Resources: " + std::to_string(created) +
      " added, 0 changed, 0 destroyed.\n");
  return 0;
}

// The state's outputs as `terraform output -json` prints them.
int output() {
  const json state = json::parse(slurp(k_state_name).value_or(""), nullptr, false);
  json outputs = json::object();
  if (state.is_object()) {
    for (const auto& [name, value] : state["outputs"].items()) {
      outputs[name] = {{"sensitive", false}, {"value", value["value"]}};
    }
  }
  say(outputs.dump(2) + "\n");
  return 0;
}

}  // namespace tf_model
}  // namespace

int terraform_model(const Home& home, const nlohmann::json& scenario,
                    const std::vector<std::string>& args) {
  const nlohmann::json model = scenario.value("terraform", nlohmann::json::object());
  const std::string command = args.empty() ? "" : args[0];
  if (command == "init") return tf_model::init();
  if (command == "plan" && args.size() == 2 && args[1].starts_with("-out=")) {
    return tf_model::plan(model, args[1].substr(5));
  }
  if (command == "apply" && args.size() == 3 && args[1] == "-auto-approve") {
    return tf_model::apply(home, model, args[2]);
  }
  if (command == "output" && args.size() == 2 && args[1] == "-json") return tf_model::output();
  fail(k_exit_setup, "the terraform model has no command " + command);
}

}  // namespace tessaly_stand_in
