/*
 * Tests how a TelemetryEvent becomes a flat data object whose values are all strings, and the
 * request body that wraps that object in one record. full_event fills every field: nested lists
 * come out as compact JSON text, and counts come out as decimal text. Sparse events show which
 * fields are dropped. Events holding broken UTF-8 show that conversion puts in U+FFFD instead of
 * throwing. The body test checks the record envelope with a regex and checks that its data equals
 * the object built on its own.
 */
#include "commons/telemetry/datalake.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace tessaly {
namespace {

// Sets every field, including a skipped step with no duration, a dependency without a version and
// nonzero chart counters; the expected object below shows that those counters are not emitted.
TelemetryEvent full_event() {
  TelemetryEvent event;
  event.installer_version = "6.45.6";
  event.deployment_id = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  event.install_mode = "add_modules";
  event.install_kind = "full_install";
  event.provider = "virtuozzo";
  event.bundles = {{"Core", "2.1.0"}};
  event.ssl_option = "dns01";
  event.vm_count = 3;
  event.k8s_cluster_size = 3;
  event.k8s_version = "1.30";
  event.domain = "example.org";
  event.steps = {{"vm", "Provision Virtual Machines", StepOutcome::Skipped, {}, {}},
                 {"k8s", "Install Kubernetes", StepOutcome::Completed, 1200, {}},
                 {"bundle", "Bundle", StepOutcome::Failed, 7, "product_install"}};
  event.dependencies = {{"helm", "3.14.2"}, {"kubectl", {}}};
  event.validation_errors = {"missed_cloud_config"};
  event.failed_step = "Bundle";
  event.error_category = "product_install";
  event.charts_deployed = 4;
  event.charts_existing = 1;
  return event;
}

TEST(TelemetryDataObject, FlatSortedTextsOfEveryPresentField) {
  const nlohmann::json data = telemetry_data_object(full_event());
  // Inside each step object the keys come alphabetically (duration_ms before id). An absent
  // optional, such as the vm step's duration or kubectl's version, drops the key instead of
  // writing null. vm_count 3 becomes the text "3".
  const nlohmann::json expected = {
      {"bundles", R"([{"name":"Core","version":"2.1.0"}])"},
      {"dependencies", R"([{"name":"helm","version":"3.14.2"},{"name":"kubectl"}])"},
      {"deployment_id", "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"},
      {"domain", "example.org"},
      {"error_category", "product_install"},
      {"failed_step", "Bundle"},
      {"install_kind", "full_install"},
      {"install_mode", "add_modules"},
      {"installer_version", "6.45.6"},
      {"k8s_cluster_size", "3"},
      {"k8s_version", "1.30"},
      {"provider", "virtuozzo"},
      {"ssl_option", "dns01"},
      {"steps",
       R"([{"id":"vm","name":"Provision Virtual Machines","outcome":"skipped"},)"
       R"({"duration_ms":1200,"id":"k8s","name":"Install Kubernetes","outcome":"completed"},)"
       R"({"duration_ms":7,"error_category":"product_install","id":"bundle","name":"Bundle",)"
       R"("outcome":"failed"}])"},
      {"validation_errors", R"(["missed_cloud_config"])"},
      {"vm_count", "3"},
  };
  EXPECT_EQ(data, expected);

  // Written out, the keys come in byte order.
  std::vector<std::string> keys;
  // Parsing the dumped text back into ordered_json keeps keys in the order they were written, so
  // the check sees the serialized order.
  const auto written = nlohmann::ordered_json::parse(data.dump());
  for (const auto& item : written.items()) keys.push_back(item.key());
  const std::vector<std::string> order = {"bundles",          "dependencies",   "deployment_id",
                                          "domain",           "error_category", "failed_step",
                                          "install_kind",     "install_mode",   "installer_version",
                                          "k8s_cluster_size", "k8s_version",    "provider",
                                          "ssl_option",       "steps",          "validation_errors",
                                          "vm_count"};
  EXPECT_EQ(keys, order);
}

TEST(TelemetryDataObject, LeavesOutWhatIsAbsentOrEmpty) {
  struct Case {
    const char* what;
    void (*change)(TelemetryEvent&);
    nlohmann::json expected;
  };
  // Each case starts from an event with only installer_version set. The fresh record gives that
  // key alone, so empty strings, empty lists and unset counts are all left out.
  const Case cases[] = {
      {"a fresh record", [](TelemetryEvent&) {}, {{"installer_version", "6.45.6"}}},
      {"counters only",
       [](TelemetryEvent& e) {
         // charts_deployed and charts_existing never appear in the data object, even when they are
         // nonzero.
         e.charts_deployed = 2;
         e.charts_existing = 2;
       },
       {{"installer_version", "6.45.6"}}},
      {"a step without duration or category",
       [](TelemetryEvent& e) {
         e.steps = {{"vm", "VMs", StepOutcome::Skipped, {}, {}}};
       },
       {{"installer_version", "6.45.6"},
        {"steps", R"([{"id":"vm","name":"VMs","outcome":"skipped"}])"}}},
      {"a count",
       [](TelemetryEvent& e) { e.k8s_cluster_size = 0; },
       {{"installer_version", "6.45.6"}, {"k8s_cluster_size", "0"}}},
  };
  for (const Case& c : cases) {
    TelemetryEvent event;
    event.installer_version = "6.45.6";
    c.change(event);
    EXPECT_EQ(telemetry_data_object(event), c.expected) << c.what;
  }
}

TEST(TelemetryDataObject, InvalidUtf8BecomesReplacementCharacters) {
  TelemetryEvent event;
  event.installer_version = "6.45.6";
  // 0xff and a 0xc3 followed by '(' are not valid UTF-8, and each bad byte here comes out as EF BF
  // BD, the UTF-8 encoding of U+FFFD.
  event.deployment_id = "id-\xff";
  event.domain = "bad\xc3(.example";
  event.steps = {{"k8s", "Kube\xfe", StepOutcome::Completed, 1, {}}};
  nlohmann::json data;
  ASSERT_NO_THROW(data = telemetry_data_object(event));
  EXPECT_EQ(data["deployment_id"], "id-\xef\xbf\xbd");
  EXPECT_EQ(data["domain"], "bad\xef\xbf\xbd(.example");
  // The replacement also reaches text inside the steps list, so nested strings are sanitized
  // before the list is dumped to text.
  EXPECT_EQ(data["steps"],
            "[{\"duration_ms\":1,\"id\":\"k8s\",\"name\":\"Kube\xef\xbf\xbd\","
            "\"outcome\":\"completed\"}]");
  std::string body;
  // The body must also serialize without throwing, and its embedded data must parse back equal to
  // the object built directly.
  ASSERT_NO_THROW(body = telemetry_request_body(TelemetryEventKind::Failed, event));
  EXPECT_EQ(nlohmann::json::parse(body)["records"][0]["data"], data);
}

TEST(TelemetryRequestBody, OneRecordWithItsKeysInOrder) {
  const TelemetryEvent event = full_event();
  const std::vector<std::pair<TelemetryEventKind, std::string>> kinds = {
      {TelemetryEventKind::Complete, "installer.installation_complete"},
      {TelemetryEventKind::Failed, "installer.installation_failed"},
      {TelemetryEventKind::Canceled, "installer.installation_canceled"}};
  // Fixes the envelope: a records array with exactly one record, keys in the order id, name,
  // context_app_name, time_triggered, time_sent, data. The id must be a version-4 UUID, with a 4
  // and a variant nibble of 8 to b. The data group runs greedily up to the closing braces.
  const std::regex record(
      R"re(\{"records":\[\{"id":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}",)re"
      R"re("name":"([a-z._]+)","context_app_name":"installer","time_triggered":([0-9]+),)re"
      R"re("time_sent":([0-9]+),"data":(\{.*\})\}\]\})re");
  for (const auto& [kind, name] : kinds) {
    const std::string body = telemetry_request_body(kind, event);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(body, match, record)) << body;
    EXPECT_EQ(match[1], name);
    // time_triggered may equal time_sent but must not come after it.
    EXPECT_LE(std::stoll(match[2]), std::stoll(match[3]));
    // The data text is exactly the compact dump of telemetry_data_object, so the body adds no
    // reformatting.
    EXPECT_EQ(match[4], telemetry_data_object(event).dump());
  }
}

}  // namespace
}  // namespace tessaly
