#pragma once
// The pipeline steps and the step set of a configuration.

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

namespace tessaly::config {

// Declaration order is the pipeline order.
enum class InstallStep : std::uint8_t { Vm, K8s, Kubeconfig, Bundle };

inline constexpr std::array<InstallStep, 4> k_install_steps = {
    InstallStep::Vm, InstallStep::K8s, InstallStep::Kubeconfig, InstallStep::Bundle};

// "vm", "k8s", "kubeconfig", "bundle": the step's name in YAML, on the command line and as the
// identifier of its executor.
std::string_view install_step_text(InstallStep step);
// "Vm", "K8s", "Kubeconfig", "Bundle": the diagnostic form.
std::string_view install_step_debug_name(InstallStep step);
// Exact, case-sensitive match of the four texts; none for anything else ("Vm" included).
std::optional<InstallStep> parse_install_step(std::string_view text);

// A set of steps without repetitions, iterated in pipeline order.
class InstallStepSet {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = InstallStep;
    using difference_type = std::ptrdiff_t;
    using pointer = const InstallStep*;
    using reference = InstallStep;

    Iterator() = default;
    InstallStep operator*() const { return static_cast<InstallStep>(m_index); }
    Iterator& operator++() {
      m_index = next(m_bits, m_index + 1);
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const Iterator&, const Iterator&) = default;

   private:
    friend class InstallStepSet;
    Iterator(std::uint8_t bits, unsigned index) : m_bits(bits), m_index(next(bits, index)) {}
    static unsigned next(std::uint8_t bits, unsigned index) {
      while (index < k_install_steps.size() && (bits & (1U << index)) == 0) {
        ++index;
      }
      return index;
    }
    std::uint8_t m_bits = 0;
    unsigned m_index = k_install_steps.size();
  };

  InstallStepSet() = default;
  InstallStepSet(std::initializer_list<InstallStep> steps) {
    for (InstallStep step : steps) {
      m_bits |= bit(step);
    }
  }

  bool contains(InstallStep step) const { return (m_bits & bit(step)) != 0; }
  bool empty() const { return m_bits == 0; }
  std::size_t size() const;
  Iterator begin() const { return Iterator(m_bits, 0); }
  Iterator end() const { return Iterator(m_bits, k_install_steps.size()); }

  // Adds the step; true when it was already present.
  bool insert(InstallStep step) {
    bool present = contains(step);
    m_bits |= bit(step);
    return present;
  }

  friend bool operator==(const InstallStepSet&, const InstallStepSet&) = default;

 private:
  static std::uint8_t bit(InstallStep step) {
    return static_cast<std::uint8_t>(1U << static_cast<unsigned>(step));
  }
  std::uint8_t m_bits = 0;
};

// Adds `step` to `set`; returns whether the step was already present.
bool install_step_set_insert(InstallStepSet& set, InstallStep step);

// A fresh set of all four steps: the value of an absent `install_steps` key.
InstallStepSet default_install_steps();

}  // namespace tessaly::config
