/*
 * Maps each step to its YAML text and diagnostic name through tables indexed by the enumerator
 * value, parses texts back by searching them, and counts the members of a step set.
 */
#include "commons/config/install_step.h"

#include <bit>

namespace tessaly::config {
namespace {

// Both tables follow InstallStep's declaration order, so the enumerator value indexes them: Vm (0)
// gives "vm", Bundle (3) gives "bundle".
constexpr std::array<std::string_view, 4> k_texts = {"vm", "k8s", "kubeconfig", "bundle"};
constexpr std::array<std::string_view, 4> k_debug_names = {"Vm", "K8s", "Kubeconfig", "Bundle"};

}  // namespace

std::string_view install_step_text(InstallStep step) {
  return k_texts[static_cast<std::size_t>(step)];
}

std::string_view install_step_debug_name(InstallStep step) {
  return k_debug_names[static_cast<std::size_t>(step)];
}

std::optional<InstallStep> parse_install_step(std::string_view text) {
  // Exact comparison against the lower-case texts, so "Vm" or "VM" yield none.
  for (InstallStep step : k_install_steps) {
    if (install_step_text(step) == text) {
      return step;
    }
  }
  return std::nullopt;
}

// Each step is one bit, so the size is the count of set bits: {Vm, Kubeconfig} is 0b0101, size 2.
std::size_t InstallStepSet::size() const { return static_cast<std::size_t>(std::popcount(m_bits)); }

// Returns insert's result, true when the step was already present.
bool install_step_set_insert(InstallStepSet& set, InstallStep step) { return set.insert(step); }

InstallStepSet default_install_steps() {
  return {InstallStep::Vm, InstallStep::K8s, InstallStep::Kubeconfig, InstallStep::Bundle};
}

}  // namespace tessaly::config
