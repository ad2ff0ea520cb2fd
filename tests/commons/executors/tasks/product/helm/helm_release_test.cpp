// The pure parts of the Helm client: argument lists, chart references, repository names, and the
// readers of what helm prints.
#include "commons/executors/tasks/product/helm/helm_release.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/executors/tasks/product/helm/helm_client.h"

namespace tessaly::helm {
namespace {

// The text must parse as a URL.
url::Url parsed_url(std::string_view text) { return url::Url::parse(text).value(); }

// Every case starts from this spec: a repository chart with a version, a namespace and one values
// file.
HelmReleaseSpec repository_spec() {
  HelmReleaseSpec spec{.name = "keycloak",
                       .location = RepositoryChart{parsed_url("https://charts.example.test/")}};
  spec.version = "1.2.0";
  spec.namespace_name = "auth";
  spec.values_files = {"/tmp/.tmpAbC123"};
  return spec;
}

TEST(HelmInstallArguments, FollowTheFixedOrder) {
  using Args = std::vector<std::string>;
  struct Case {
    std::string what;
    std::function<void(HelmReleaseSpec&)> change;
    std::string subcommand;
    Args expected;
  };
  const std::vector<Case> cases = {
      {"repository chart, the full install",
       [](HelmReleaseSpec&) {},
       "install",
       {"install", "--namespace", "auth", "--create-namespace", "--version", "1.2.0", "--values",
        "/tmp/.tmpAbC123", "--wait", "--timeout", "300s", "--", "keycloak",
        "charts-example-test/keycloak"}},
      {"the repository name helm knows wins; an upgrade installs and resets the values",
       [](HelmReleaseSpec& s) { s.repository_name = "bitnami"; },
       "upgrade",
       {"upgrade", "--namespace", "auth", "--create-namespace", "--version", "1.2.0", "--values",
        "/tmp/.tmpAbC123", "--wait", "--timeout", "300s", "--install", "--reset-values", "--",
        "keycloak", "bitnami/keycloak"}},
      {"OCI chart, no wait: no timeout",
       [](HelmReleaseSpec& s) {
         // An OCI URL is the chart reference verbatim, with its case kept. With wait off, the
         // "10m" timeout is dropped along with "--wait".
         s.location = UriChart{parsed_url("oci://Reg.Host/charts/keycloak")};
         s.wait = false;
         s.timeout = "10m";
       },
       "install",
       {"install", "--namespace", "auth", "--create-namespace", "--version", "1.2.0", "--values",
        "/tmp/.tmpAbC123", "--", "keycloak", "oci://Reg.Host/charts/keycloak"}},
      {"local chart, empty namespace, no version, sets in key order",
       [](HelmReleaseSpec& s) {
         // An empty namespace is still passed as an empty value. The sets come out sorted by key
         // ("a" before "b"), and a value containing "=" stays whole, giving "a=x=y".
         s.location = LocalChart{"charts/app"};
         s.namespace_name = "";
         s.version.reset();
         s.create_namespace = false;
         s.values_files.clear();
         s.set_values = {{"b", "2"}, {"a", "x=y"}};
       },
       "install",
       {"install", "--namespace", "", "--wait", "--timeout", "300s", "--set", "a=x=y", "--set",
        "b=2", "--", "keycloak", "charts/app"}},
  };
  for (const auto& c : cases) {
    HelmReleaseSpec spec = repository_spec();
    c.change(spec);
    // The release name is given separately from the spec; here it is the spec's own name.
    const auto args = helm_install_arguments(spec, c.subcommand, spec.name);
    ASSERT_TRUE(args.has_value()) << c.what << ": " << args.error().text();
    EXPECT_EQ(*args, c.expected) << c.what;
  }
  HelmReleaseSpec no_host = repository_spec();
  // A file URL has no host, so no repository name can be derived from it and building the
  // arguments fails.
  no_host.location = RepositoryChart{parsed_url("file:///x")};
  const auto args = helm_install_arguments(no_host, "install", "keycloak");
  ASSERT_FALSE(args.has_value());
  EXPECT_EQ(args.error(), HelmError::other("Invalid repository URL: missing host in file:///x"));
}

// Every text helm gets as a value, after its option or after "--", is refused when it starts
// with "-": helm would read it as an option.
TEST(HelmInstallArguments, RefuseAValueThatStartsWithADash) {
  struct Case {
    std::string what;
    std::function<void(HelmReleaseSpec&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"release", [](HelmReleaseSpec& s) { s.name = "--post-renderer=/bin/true"; },
       "the release name \"--post-renderer=/bin/true\""},
      {"repository name", [](HelmReleaseSpec& s) { s.repository_name = "-r"; },
       "the chart reference \"-r/keycloak\""},
      {"local chart", [](HelmReleaseSpec& s) { s.location = LocalChart{"-x"}; },
       "the chart reference \"-x\""},
      {"namespace", [](HelmReleaseSpec& s) { s.namespace_name = "--kubeconfig=/x"; },
       "the namespace \"--kubeconfig=/x\""},
      {"version", [](HelmReleaseSpec& s) { s.version = "--devel"; }, "the version \"--devel\""},
      {"values file", [](HelmReleaseSpec& s) { s.values_files = {"-f"}; },
       "the values file \"-f\""},
      {"timeout", [](HelmReleaseSpec& s) { s.timeout = "-1s"; }, "the timeout \"-1s\""},
      {"set",
       [](HelmReleaseSpec& s) {
         s.set_values = {{"-a", "b"}};
       },
       "the value to set \"-a=b\""},
  };
  // Each case changes a single field. The repository name is checked inside the combined reference
  // "-r/keycloak", and a set is checked as its joined "key=value" text.
  for (const auto& c : cases) {
    HelmReleaseSpec spec = repository_spec();
    c.change(spec);
    const auto args = helm_install_arguments(spec, "install", spec.name);
    ASSERT_FALSE(args.has_value()) << c.what;
    EXPECT_EQ(args.error(), HelmError::other("Refusing to pass " + c.error +
                                             " to helm: it starts with \"-\", which helm would "
                                             "read as an option"))
        << c.what;
  }
}

// The chart's version and name carry over. Omitted fields take the spec's defaults: an absent
// timeout or an empty one ("") becomes 300s, while an empty namespace stays empty.
TEST(HelmReleaseSpecFromChart, TakesTheChartWithItsDefaults) {
  struct Case {
    std::string what;
    std::function<void(catalogue::Chart&)> change;
    std::function<void(HelmReleaseSpec&)> expect;  // changes to the expected spec
  };
  const std::vector<Case> cases = {
      {"repository chart, nothing optional: default namespace, 300s, null values",
       [](catalogue::Chart&) {}, [](HelmReleaseSpec&) {}},
      {"namespace and timeout as given, values copied",
       [](catalogue::Chart& c) {
         c.namespace_name = "auth";
         c.timeout = "10m";
         c.values = nlohmann::json{{"a", 1}};
       },
       [](HelmReleaseSpec& s) {
         s.namespace_name = "auth";
         s.timeout = "10m";
         s.values = nlohmann::json{{"a", 1}};
       }},
      {"an empty namespace stays empty, an empty timeout becomes 300s",
       [](catalogue::Chart& c) {
         c.namespace_name = "";
         c.timeout = "";
       },
       [](HelmReleaseSpec& s) { s.namespace_name = ""; }},
      {"OCI chart",
       [](catalogue::Chart& c) {
         c.location = catalogue::Uri{parsed_url("oci://Reg.Host/charts/keycloak")};
       },
       [](HelmReleaseSpec& s) {
         s.location = UriChart{parsed_url("oci://Reg.Host/charts/keycloak")};
       }},
      {"local chart", [](catalogue::Chart& c) { c.location = catalogue::Local{"charts/app"}; },
       [](HelmReleaseSpec& s) { s.location = LocalChart{"charts/app"}; }},
  };
  // Every case starts from a repository chart with a version and a secret provider, then applies
  // its change.
  for (const auto& c : cases) {
    catalogue::Chart chart;
    chart.name = "keycloak";
    chart.version = "1.10";
    chart.location = catalogue::Repository{parsed_url("https://charts.test/")};
    chart.secret_providers = {"harbor-pull-secret"};
    c.change(chart);
    HelmReleaseSpec expected{.name = "keycloak",
                             .location = RepositoryChart{parsed_url("https://charts.test/")}};
    expected.version = "1.10";
    c.expect(expected);
    const HelmReleaseSpec spec = helm_release_spec_from_chart(chart);
    EXPECT_EQ(spec.name, expected.name) << c.what;
    EXPECT_EQ(spec.version, expected.version) << c.what;
    EXPECT_EQ(spec.namespace_name, expected.namespace_name) << c.what;
    EXPECT_EQ(spec.timeout, expected.timeout) << c.what;
    EXPECT_EQ(spec.values, expected.values) << c.what;
    EXPECT_EQ(spec.values.is_null(), expected.values.is_null()) << c.what;
    // Every spec from a chart creates the namespace and waits, has no repository name, no values
    // files and no sets.
    EXPECT_TRUE(spec.create_namespace && spec.wait) << c.what;
    EXPECT_FALSE(spec.repository_name.has_value()) << c.what;
    EXPECT_TRUE(spec.values_files.empty() && spec.set_values.empty()) << c.what;
    // The location kind and its text, through the reference helm is given.
    EXPECT_EQ(spec.location.index(), expected.location.index()) << c.what;
    EXPECT_EQ(helm_chart_reference(spec).value(), helm_chart_reference(expected).value()) << c.what;
  }
}

// The host is lowercased, with port and path dropped and dots turned into dashes. IPv6 colons also
// become dashes while the brackets stay, so "[::1]" gives "[--1]".
TEST(RepositoryName, IsTheSerialisedHostWithDashes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://Charts.Example.TEST:8443/x", "charts-example-test"},
      {"https://[::1]/", "[--1]"},
      {"oci://Reg.Host/p", "reg-host"},
      {"http://10.0.0.1:8080/", "10-0-0-1"},
  };
  for (const auto& [text, name] : cases) {
    const auto derived = repository_name_from_url(parsed_url(text));
    ASSERT_TRUE(derived.has_value()) << text;
    EXPECT_EQ(*derived, name) << text;
  }
  // URLs without a host give no name, and the error quotes the full URL text.
  for (const std::string text : {"file:///x", "mailto:x"}) {
    const auto derived = repository_name_from_url(parsed_url(text));
    ASSERT_FALSE(derived.has_value()) << text;
    EXPECT_EQ(derived.error().message(), "Invalid repository URL: missing host in " + text);
  }
}

// The reading is strict. Unknown members are ignored, but a missing or mistyped url, a duplicate
// key (reported with its position), trailing content, a top-level object, a non-object element and
// nesting deeper than 256 are all refused. Each refusal has the Parse kind and an error text
// containing the expected fragment.
TEST(RepositoryList, ReadsStrictlyWhatHelmPrints) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
    std::vector<HelmRepo> repositories = {};
  };
  const std::vector<Case> cases = {
      {"[]\n", ""},
      {R"([{"name":"a","url":"https://a/","extra":1},{"name":"b","url":"oci://b"}])",
       "",
       {{"a", "https://a/"}, {"b", "oci://b"}}},
      {R"([{"name":"a"}])", "missing field `url`"},
      {R"([{"name":"a","url":3}])", "invalid type: number, expected a string for `url`"},
      {R"([{"name":"a","name":"b","url":"u"}])", "duplicate field `name` at line 1 column 19"},
      {R"([] [])", "at line 1 column 4"},
      {R"({"name":"a","url":"u"})", "invalid type: object, expected a list of repositories"},
      {R"([1])", "invalid type: number, expected a repository"},
      {std::string(1000, '[') + std::string(1000, ']'), "nesting deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    const auto read = read_repository_list(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().text();
      EXPECT_EQ(*read, c.repositories);
      continue;
    }
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().kind(), HelmError::Kind::Parse);
    EXPECT_NE(read.error().text().find(c.error), std::string::npos) << read.error().text();
  }
}

// Both the object helm prints and a seven-element array in that member order are accepted. A short
// array, a negative revision, 4294967296 (2^32), an object without namespace, a duplicate key and
// null are all refused as Parse errors.
TEST(ReleaseMetadata, ReadsHelmsObjectOrTheSevenArray) {
  const ReleaseMetadata expected{"web", "nginx", "1.2.0", "1.25", "apps", 3, "deployed"};
  // What helm 3/4 print: extra members such as deployedAt are ignored.
  const std::string real = R"({"name":"web","chart":"nginx","version":"1.2.0","appVersion":"1.25",)"
                           R"("annotations":{},"dependencies":[],"namespace":"apps","revision":3,)"
                           R"("status":"deployed","deployedAt":"2026-12-14T01:00:00Z"})"
                           "\n";
  EXPECT_EQ(read_release_metadata(real), expected);
  EXPECT_EQ(read_release_metadata(R"(["web","nginx","1.2.0","1.25","apps",3,"deployed"])"),
            expected);
  const std::vector<std::string> refused = {
      R"(["web","nginx","1.2.0","1.25","apps",3])",
      R"(["web","nginx","1.2.0","1.25","apps",-1,"deployed"])",
      R"(["web","nginx","1.2.0","1.25","apps",4294967296,"deployed"])",
      R"({"name":"web","chart":"nginx","version":"1.2.0","appVersion":"1.25","revision":3,"status":"deployed"})",
      R"({"name":"web","name":"web","chart":"nginx","version":"1.2.0","appVersion":"1.25","namespace":"apps","revision":3,"status":"deployed"})",
      "null",
  };
  for (const auto& text : refused) {
    const auto read = read_release_metadata(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error().kind(), HelmError::Kind::Parse) << text;
  }
}

TEST(GoDuration, ReadsHelmTimeouts) {
  using std::chrono::milliseconds;
  // The units h, m, s and ms may be combined or given fractions: "1.5h" is 90 minutes, which
  // equals "1h30m". A lone "0" is accepted, but a bare number, spaces, a sign, the "d" unit and
  // empty text are refused.
  const std::vector<std::pair<std::string, std::optional<milliseconds>>> cases = {
      {"300s", milliseconds(300'000)},
      {"1h30m", milliseconds(5'400'000)},
      {"1.5h", milliseconds(5'400'000)},
      {"250ms", milliseconds(250)},
      {"0", milliseconds(0)},
      {"", std::nullopt},
      {"300", std::nullopt},
      {"5 m", std::nullopt},
      {"-1s", std::nullopt},
      {"1d", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_go_duration(text), expected) << text;
  }
}

// text() is the message alone, and debug() is the kind's name with the message quoted and escaped.
// An Error holding a single HelmError chains to just that text.
TEST(HelmErrorForms, TextAloneOrVariantWithQuotedText) {
  const HelmError error = HelmError::command_failed("Error: boom\n");
  EXPECT_EQ(error.text(), "Error: boom\n");
  EXPECT_EQ(error.debug(), "CommandFailed(\"Error: boom\\n\")");
  EXPECT_EQ(Error(error).chain(), "Error: boom\n");
}

}  // namespace
}  // namespace tessaly::helm
