#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/terraform_output.h"

#include <nlohmann/json.hpp>

#include "support/text.h"

namespace tessaly {
namespace {

constexpr std::size_t k_all_vms_max_bytes = 16 * 1024 * 1024;
constexpr int k_all_vms_max_depth = 64;
constexpr std::string_view k_missing_all_vms = "Missing 'all_vms' output in terraform output";

Error all_vms_parse_failure(std::string_view reason) {
  return Error::format("Failed to parse terraform output JSON: {}", reason);
}

Result<VMRole> all_vms_role(const std::string& text) {
  if (text == "master") return VMRole::Master;
  if (text == "worker") return VMRole::Worker;
  return Error::format("Unknown VM role: {}", text);
}

}  // namespace

Result<std::vector<ProvisionedVM>> parse_all_vms(std::string_view stdout_text) {
  if (stdout_text.size() > k_all_vms_max_bytes) {
    return all_vms_parse_failure(fmt::format("output larger than {} bytes", k_all_vms_max_bytes));
  }
  bool too_deep = false;
  // `depth` counts the containers around the event: a container opened at depth 64 is the
  // 65th level.
  const auto limit_depth = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    using Event = nlohmann::json::parse_event_t;
    const bool opens = event == Event::object_start || event == Event::array_start;
    if (opens && depth >= k_all_vms_max_depth) too_deep = true;
    return !too_deep;
  };
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(utf8_lossy(stdout_text), limit_depth);
  } catch (const nlohmann::json::exception& e) {
    if (!too_deep) return all_vms_parse_failure(e.what());
  }
  // The callback drops what lies too deep instead of failing the parse.
  if (too_deep) {
    return all_vms_parse_failure(fmt::format("nesting deeper than {} levels", k_all_vms_max_depth));
  }

  if (!root.is_object()) return Error(std::string(k_missing_all_vms));
  const auto all_vms = root.find("all_vms");
  if (all_vms == root.end() || !all_vms->is_object()) return Error(std::string(k_missing_all_vms));
  const auto value = all_vms->find("value");
  if (value == all_vms->end()) return Error(std::string(k_missing_all_vms));
  std::vector<ProvisionedVM> vms;
  if (!value->is_object()) return vms;

  // nlohmann's objects are std::maps: iteration is in byte order of the names.
  for (const auto& [name, machine] : value->items()) {
    // find gives end() on a value that is not an object.
    const auto ip = machine.find("ip");
    if (ip == machine.end() || !ip->is_string()) {
      return Error::format("Missing IP for VM: {}", name);
    }
    const auto role = machine.find("role");
    if (role == machine.end() || !role->is_string()) {
      return Error::format("Missing role for VM: {}", name);
    }
    TRY_ASSIGN(const VMRole parsed, all_vms_role(role->get<std::string>()));
    vms.push_back(ProvisionedVM{name, ip->get<std::string>(), parsed});
  }
  return vms;
}

}  // namespace tessaly
