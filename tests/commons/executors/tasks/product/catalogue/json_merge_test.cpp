/*
 * Checks merge_json_values, which changes its target in place: each case parses three JSON texts,
 * merges the overlay into the target and compares the result with the expected text. The cases
 * show that object entries merge key by key and recurse into nested objects, while a list, null,
 * scalar or object from the overlay replaces whatever the target held there.
 */
#include "commons/executors/tasks/product/catalogue/json_merge.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using nlohmann::json;

// All three texts go through json::parse; name becomes the gtest case name, so it may hold only
// letters, digits and underscores.
struct MergeCase {
  const char* name;
  const char* target;
  const char* overlay;
  const char* merged;
};

class MergeJsonValuesTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeJsonValuesTest, MergesOverlayIntoTarget) {
  const MergeCase& c = GetParam();
  json target = json::parse(c.target);
  merge_json_values(target, json::parse(c.overlay));
  EXPECT_EQ(target, json::parse(c.merged)) << target.dump();
}

// object_over_null and empty_object_keeps_target pin the edges: an object overlay on null yields
// the overlay itself, and {} adds nothing to the target.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeJsonValuesTest,
    ::testing::Values(
        MergeCase{"nested_objects_merge_key_by_key", R"({"a": {"c": 2}, "d": 3})",
                  R"({"a": {"b": 1}})", R"({"a": {"b": 1, "c": 2}, "d": 3})"},
        MergeCase{"list_under_shared_key_replaced", R"({"a": [1, 2], "keep": true})",
                  R"({"a": [3]})", R"({"a": [3], "keep": true})"},
        MergeCase{"overlay_only_key_added", R"({"a": 1})", R"({"b": {"c": null}})",
                  R"({"a": 1, "b": {"c": null}})"},
        MergeCase{"null_entry_nulls", R"({"a": {"b": 1}})", R"({"a": null})", R"({"a": null})"},
        MergeCase{"object_over_text", R"({"global": "x"})", R"({"global": {"hostname": "h"}})",
                  R"({"global": {"hostname": "h"}})"},
        MergeCase{"null_overlay", R"({"a": 1})", "null", "null"},
        MergeCase{"list_overlay", R"({"a": 1})", "[1]", "[1]"},
        MergeCase{"text_overlay", "[1, 2]", R"("t")", R"("t")"},
        MergeCase{"number_overlay", R"({"a": 1})", "5", "5"},
        MergeCase{"object_over_null", "null", R"({"a": {"b": 1}})", R"({"a": {"b": 1}})"},
        MergeCase{"empty_object_keeps_target", R"({"a": 1})", "{}", R"({"a": 1})"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tessaly
