/*
 * These tests cover map_secret_data and debug_string. Each mapping entry's CEL expression is
 * evaluated against the provider's original data, and a text result is stored under the entry's
 * key, added or replaced, while the other keys are kept. Bytes are stored as Base64. Non-text
 * results, evaluation failures and parse errors stop the mapping. Each case also checks that no
 * error text contains the marker from the token value. debug_string shows the keys and masks every
 * value.
 */
#include "commons/executors/tasks/product/secret_provider/map_secret_data.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// The token value holds a marker, "s3cr3t", that errors must never repeat.
const SecretData k_provider_data = {{".dockerconfigjson", "{\"auths\":{}}"},
                                    {"token", "s3cr3t-marker"}};

// Each row maps the provider data above with one mapping: the data that results, or the error.
TEST(MapSecretData, StoresTextResultsAndNamesOnlyKeyAndExpressionInErrors) {
  struct Case {
    std::string name;
    catalogue::TextMap mapping;
    std::optional<SecretData> data;
    std::string error;
  };
  // The shared start of the error for target 'k'. Each case appends its expression and reason.
  const std::string target = "secret transform target 'k' (expr '";
  const std::vector<Case> cases = {
      {"replaces a key",
       {{".dockerconfigjson", "'{}'"}},
       SecretData{{".dockerconfigjson", "{}"}, {"token", "s3cr3t-marker"}},
       ""},
      // Each expression sees the data as the provider gave it, not an earlier key's result.
      {"a key set by an earlier expression is not visible",
       {{"a", "data.token + '!'"}, {"b", "data.a"}},
       std::nullopt,
       "secret transform target 'b' (expr 'data.a') failed to evaluate (details withheld to avoid "
       "leaking secret material)"},
      {"adds a key",
       {{"tls.crt", "data.token + '!'"}},
       SecretData{{".dockerconfigjson", "{\"auths\":{}}"},
                  {"tls.crt", "s3cr3t-marker!"},
                  {"token", "s3cr3t-marker"}},
       ""},
      // The result shares the bound text, which is wiped after the evaluations.
      {"copies a key unchanged",
       {{"copy", "data.token"}},
       SecretData{{".dockerconfigjson", "{\"auths\":{}}"},
                  {"copy", "s3cr3t-marker"},
                  {"token", "s3cr3t-marker"}},
       ""},
      {"bytes become Base64",
       {{"token", "b'hi'"}},
       SecretData{{".dockerconfigjson", "{\"auths\":{}}"}, {"token", "aGk="}},
       ""},
      {"a number",
       {{"k", "42"}},
       std::nullopt,
       target + "42') must evaluate to a string, got a number value"},
      {"null",
       {{"k", "null"}},
       std::nullopt,
       target + "null') must evaluate to a string, got a null value"},
      {"a map",
       {{"k", "{'a': 1}"}},
       std::nullopt,
       target + "{'a': 1}') must evaluate to a string, got a object value"},
      {"a missing key",
       {{"k", "data.token + data.missing"}},
       std::nullopt,
       target + "data.token + data.missing') failed to evaluate (details withheld to avoid "
                "leaking secret material)"},
      {"a parse error",
       {{"k", "("}},
       std::nullopt,
       "invalid CEL expression '(': 1:2: unexpected end of input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mapped = map_secret_data(c.mapping, k_provider_data);
    // A case with data expects success and the exact result. Otherwise it expects the exact error
    // chain, free of the marker.
    if (c.data) {
      ASSERT_TRUE(mapped) << mapped.error().chain();
      EXPECT_EQ(*mapped, *c.data);
    } else {
      ASSERT_FALSE(mapped);
      EXPECT_EQ(mapped.error().chain(), c.error);
      EXPECT_EQ(mapped.error().chain().find("s3cr3t"), std::string::npos);
    }
  }
}

TEST(MapSecretData, DebugFormShowsKeysOnly) {
  EXPECT_EQ(debug_string(k_provider_data), "{\".dockerconfigjson\": ***, \"token\": ***}");
}

}  // namespace
}  // namespace tessaly
