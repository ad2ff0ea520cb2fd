// The reader of `terraform output -json`: what it takes, what it refuses and with which text.

#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/terraform_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly {
namespace {

// Wraps the given JSON text as the value of all_vms, in the shape terraform output -json prints.
std::string wrapped(const std::string& value) {
  return R"({"all_vms":{"sensitive":false,"type":"object","value":)" + value + "}}";
}

// For example, nested_lists(2, "x") gives "[[x]]".
std::string nested_lists(int depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// An empty error means success with exactly the listed VMs. An error ending in ": " is a prefix
// that must be followed by more text. Any other error must match the whole message.
TEST(ParseAllVms, OutputsAndTheirResults) {
  const std::string missing = "Missing 'all_vms' output in terraform output";
  const std::string parse = "Failed to parse terraform output JSON: ";
  struct Case {
    std::string name;
    std::string text;
    std::vector<ProvisionedVM> vms;  // when `error` is empty
    std::string error;               // the whole text, or a prefix ending in ": "
  };
  // The depth limit counts the innermost value too: 64 empty lists pass, but an object inside 64
  // lists is a 65th level. "{}" plus 16 MiB - 1 spaces is one byte over 16 MiB. A value that is
  // not an object yields no VMs. Results come in byte order of the name, so "k8s-master-10"
  // precedes "k8s-master-2", and the invalid byte 0xFF becomes U+FFFD.
  const std::vector<Case> cases = {
      {"not JSON", "garbage", {}, parse},
      {"65 levels", nested_lists(65), {}, parse + "nesting deeper than 64 levels"},
      {"64 levels", nested_lists(64), {}, missing},
      {"64 levels around a value",
       nested_lists(64, R"("x",{})"),
       {},
       parse + "nesting deeper than 64 levels"},
      {"63 levels around an object", nested_lists(63, R"({"a":1})"), {}, missing},
      {"over 16 MiB", "{}" + std::string(16 * 1024 * 1024 - 1, ' '), {}, parse},
      {"root a list", "[]", {}, missing},
      {"no all_vms", "{}", {}, missing},
      {"all_vms a list", R"({"all_vms":[]})", {}, missing},
      {"no value", R"({"all_vms":{"sensitive":false}})", {}, missing},
      {"value null", wrapped("null"), {}, ""},
      {"value a number", wrapped("5"), {}, ""},
      {"value empty", wrapped("{}"), {}, ""},
      {"byte order, extra members ignored",
       wrapped(R"({"k8s-worker-0":{"ip":"10.0.0.5","role":"worker","id":"x"},)"
               R"("k8s-master-2":{"ip":"10.0.0.2","role":"master"},)"
               R"("k8s-master-10":{"ip":"10.0.0.10","role":"master"}})"),
       {{"k8s-master-10", "10.0.0.10", VMRole::Master},
        {"k8s-master-2", "10.0.0.2", VMRole::Master},
        {"k8s-worker-0", "10.0.0.5", VMRole::Worker}},
       ""},
      {"ip null",
       wrapped(R"({"k8s-master-0":{"ip":null,"role":"master"}})"),
       {},
       "Missing IP for VM: k8s-master-0"},
      {"machine not an object",
       wrapped(R"({"k8s-master-0":"10.0.0.1"})"),
       {},
       "Missing IP for VM: k8s-master-0"},
      {"no role",
       wrapped(R"({"k8s-master-0":{"ip":"10.0.0.1"}})"),
       {},
       "Missing role for VM: k8s-master-0"},
      {"role capitalised",
       wrapped(R"({"k8s-master-0":{"ip":"10.0.0.1","role":"Master"}})"),
       {},
       "Unknown VM role: Master"},
      {"empty ip",
       wrapped(R"({"k8s-worker-0":{"ip":"","role":"worker"}})"),
       {{"k8s-worker-0", "", VMRole::Worker}},
       ""},
      {"invalid UTF-8 in a name",
       wrapped("{\"k8s-\xff\":{\"ip\":\"10.0.0.1\",\"role\":\"worker\"}}"),
       {{"k8s-\xEF\xBF\xBD", "10.0.0.1", VMRole::Worker}},
       ""},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_all_vms(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().chain();
      EXPECT_EQ(*parsed, c.vms) << c.name;
    } else if (c.error.ends_with(": ")) {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_TRUE(parsed.error().chain().starts_with(c.error))
          << c.name << ": " << parsed.error().chain();
      // The chain must be longer than the prefix, so some detail follows it.
      EXPECT_GT(parsed.error().chain().size(), c.error.size()) << c.name;
    } else {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error().chain(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace tessaly
