/*
 * Checks resolve_url against a table. An absolute-path reference replaces the base's path, query
 * and fragment, while scheme, host case, port and IPv6 brackets stay as written. A relative
 * reference replaces only the last path segment. A base with no scheme or no host fails.
 */
#include "platform/http/url.h"

#include <gtest/gtest.h>

namespace tessaly::http {
namespace {

TEST(ResolveUrl, AnAbsolutePathReplacesPathQueryAndFragment) {
  struct Case {
    const char* base;
    const char* reference;
    const char* resolved;  // or the error's text
    bool ok;
  };
  const Case cases[] = {
      {"https://c.example", "/api/data-lake/v2/events", "https://c.example/api/data-lake/v2/events",
       true},
      {"https://c.example/", "/e", "https://c.example/e", true},
      {"https://c.example/base?q=1#f", "/e", "https://c.example/e", true},
      {"https://C.Example:8443/a/b/", "/e", "https://C.Example:8443/e", true},
      {"http://127.0.0.1:9/x", "/e?k=v", "http://127.0.0.1:9/e?k=v", true},
      {"https://[fd00::5]/", "/e", "https://[fd00::5]/e", true},
      {"https://c.example/a/b", "e", "https://c.example/a/e", true},
      {"collector.example", "/e", "Bad scheme", false},
      {"https://", "/e", "No host part in the URL", false},
      {"", "/e", "Bad scheme", false},
  };
  for (const Case& c : cases) {
    const Result<std::string> resolved = resolve_url(c.base, c.reference);
    ASSERT_EQ(resolved.has_value(), c.ok) << c.base;
    // For failing cases the error's message is compared in place of the resolved URL.
    EXPECT_EQ(c.ok ? *resolved : resolved.error().message(), c.resolved) << c.base;
  }
}

}  // namespace
}  // namespace tessaly::http
