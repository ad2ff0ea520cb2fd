/*
 * Tests render_bundle_catalogue, which renders the [[ ]] and [% %] tags in a parsed catalogue's
 * texts and returns a new catalogue, leaving its input as it was. Expressions see the catalogue's
 * values, with global.hostname set from the host argument. Parameterised cases check chart and
 * catalogue values, errors by their message's start, URL locations that must come through
 * unchanged, and that the result or error equals what testing::render_written gives by writing the
 * context, rendering the whole text and reading it back. A stop token ends long renderings, and
 * write_catalogue_template must write template texts so that they read back unchanged.
 */
#include "commons/executors/tasks/product/catalogue/render.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commons/executors/tasks/product/catalogue/sources.h"
#include "commons/executors/tasks/product/catalogue/written_render.h"
#include "platform/yaml/read.h"
#include "platform/yaml/value.h"

namespace tessaly::catalogue {
namespace {

using nlohmann::json;

// One bundle with one chart whose values are `chart_values`, and the catalogue's `values`.
std::string render_catalogue_text(const std::string& chart_values, const std::string& values) {
  // chart_values and values are pasted after `values:` keys, so each must be a YAML value that
  // fits on one line.
  return R"(bundles:
  - id: 123e4567-e89b-12d3-a456-426614174000
    name: Core
    version: 1.0.0
    namespace: core
    description: d
    charts:
      - name: c
        version: '1.0'
        uri: oci://registry.example/charts/c
        values: )" +
         chart_values + "\nvalues: " + values + "\n";
}

// hostname is the host argument: nullopt means none given, while an empty string still counts as
// given.
struct RenderCase {
  const char* name;
  std::string chart_values;
  std::string values;
  std::optional<std::string> hostname;
  const char* rendered_chart_values;  // JSON; empty when rendering fails
  const char* rendered_values;        // JSON; empty when not checked
  const char* error;                  // the message's start when rendering fails
};

class RenderCatalogueTest : public ::testing::TestWithParam<RenderCase> {};

// Each case keeps a JSON copy of the loaded bundles before rendering and afterwards checks the
// loaded bundles still equal it, so rendering must not touch its input.
TEST_P(RenderCatalogueTest, Renders) {
  const RenderCase& c = GetParam();
  const auto loaded = parse_bundle_document(render_catalogue_text(c.chart_values, c.values));
  ASSERT_TRUE(loaded) << loaded.error().message();
  const json before = bundle_to_json(loaded->bundles);
  auto rendered = render_bundle_catalogue(*loaded, c.hostname);
  EXPECT_EQ(bundle_to_json(loaded->bundles), before);  // the input stays as it was
  if (std::string_view(c.error).empty()) {
    ASSERT_TRUE(rendered) << rendered.error().message();
    // value_or(nullptr) lets a chart without values compare as JSON null.
    EXPECT_EQ(rendered->bundles.at(0).charts.at(0).values.value_or(nullptr),
              json::parse(c.rendered_chart_values));
    if (!std::string_view(c.rendered_values).empty()) {
      json values(rendered->values);
      EXPECT_EQ(values, json::parse(c.rendered_values));
    }
  } else {
    ASSERT_FALSE(rendered);
    // rfind starting at 0 can only match at position 0, so this checks that the message begins
    // with c.error.
    EXPECT_EQ(rendered.error().message().rfind(c.error, 0), 0u) << rendered.error().message();
  }
}

// With a host, global.hostname takes it, other global entries stay and a text global becomes an
// object; with none, global renders as null, so a hostname reference is undefined even though the
// values set it. Values are rendered once: a's result is b's unrendered text. A lone expression
// result stays a string, such as "8080", double-brace text is left alone, and two nested loops of
// 100000 exceed the 10000000 iteration limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderCatalogueTest,
    ::testing::Values(
        RenderCase{"host_given_keeps_other_global_entries",
                   "{host: '[[ values.global.hostname ]]'}", "{global: {hostname: '', extra: 1}}",
                   "platform.example.com", R"({"host": "platform.example.com"})",
                   R"({"global": {"extra": 1, "hostname": "platform.example.com"}})", ""},
        RenderCase{"host_absent_is_undefined", "{host: 'https://[[ values.global.hostname ]]/'}",
                   "{global: {hostname: ''}}", std::nullopt, "", "",
                   "undefined value: `values.global.hostname` (in <string>:"},
        RenderCase{"host_absent_without_expressions", "{a: 1}", "{global: {hostname: x}}",
                   std::nullopt, R"({"a": 1})", R"({"global": null})", ""},
        RenderCase{"global_text_becomes_object", "{a: 1}", "{global: text}", "h.example",
                   R"({"a": 1})", R"({"global": {"hostname": "h.example"}})", ""},
        RenderCase{"empty_host_counts_as_given", "{host: 'x[[ values.global.hostname ]]'}", "{}",
                   "", R"({"host": "x"})", R"({"global": {"hostname": ""}})", ""},
        RenderCase{"missing_value_fails", "{a: '[[ values.missing ]]'}", "{}", "h.example", "", "",
                   "undefined value"},
        RenderCase{"missing_value_in_condition_fails", "{a: '[% if values.missing %]x[% endif %]'}",
                   "{}", "h.example", "", "", "undefined value"},
        RenderCase{"double_braces_untouched", "{a: '{{ .Values.x }}', b: '{% if x %}'}", "{}",
                   "h.example", R"({"a": "{{ .Values.x }}", "b": "{% if x %}"})", "", ""},
        RenderCase{"value_rendered_once", "{a: 1}",
                   "{a: '[[ values.b ]]', b: 'pre.[[ values.global.hostname ]]'}", "h.example",
                   R"({"a": 1})",
                   R"({"a": "pre.[[ values.global.hostname ]]", "b": "pre.h.example",
                       "global": {"hostname": "h.example"}})",
                   ""},
        RenderCase{"lone_number_reads_back_as_text", "{n: '[[ values.port ]]', t: '5[[ \"\" ]]'}",
                   "{port: 8080}", "h.example", R"({"n": "8080", "t": "5"})", "", ""},
        RenderCase{"unclosed_expression_is_a_syntax_error", "{a: 'x [[ values.port'}", "{}",
                   "h.example", "", "", "syntax error"},
        RenderCase{"host_name_rechecked", "{a: 1}", "{}", "a'b", "", "", "invalid host name 'a'b'"},
        RenderCase{"loop_budget_spent",
                   "{a: '[% for i in range(100000) %][% for j in range(100000) %][% endfor %]"
                   "[% endfor %]'}",
                   "{}", "h.example", "", "",
                   "invalid operation: too many loop iterations (limit 10000000) (in <string>:"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A stop request ends a rendering that would take hours (loops in the written way), and one of
// expressions only (the quick way, whose failure hands over to the written way).
TEST(RenderCatalogueTest, AStopRequestEndsTheRendering) {
  // The same nested loops as loop_budget_spent; a second thread requests a stop after 100 ms and
  // the rendering must report the interruption.
  const std::string loops =
      "{a: '[% for i in range(100000) %][% for j in range(100000) %][% endfor %][% endfor %]'}";
  const auto long_running = parse_bundle_document(render_catalogue_text(loops, "{}"));
  ASSERT_TRUE(long_running) << long_running.error().message();
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  auto stopped = render_bundle_catalogue(*long_running, "h.example", stop.get_token());
  // Joining before the assertions keeps the thread from being destroyed while joinable, which
  // would call std::terminate, and ends its use of stop before stop goes out of scope.
  stopper.join();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "Rendering of the bundle catalogue was interrupted");

  const auto expressions =
      parse_bundle_document(render_catalogue_text("{host: '[[ values.global.hostname ]]'}", "{}"));
  ASSERT_TRUE(expressions);
  // The token is already stopped, so a rendering of a single expression fails the same way instead
  // of finishing.
  auto before = render_bundle_catalogue(*expressions, "h.example", stop.get_token());
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().message(), "Rendering of the bundle catalogue was interrupted");
}

// A bundle without resources holds three empty quantities; the written text leaves them out so
// that the rendered catalogue reads back.
TEST(RenderCatalogueTest, BundleWithoutResourcesRoundTrips) {
  // With nothing to render, the rendered bundles' JSON must equal the loaded ones', empty
  // resources included.
  const auto loaded = parse_bundle_document(render_catalogue_text("{a: 1}", "{}"));
  ASSERT_TRUE(loaded);
  auto rendered = render_bundle_catalogue(*loaded, "h.example");
  ASSERT_TRUE(rendered) << rendered.error().message();
  EXPECT_EQ(bundle_to_json(rendered->bundles), bundle_to_json(loaded->bundles));
}

// Each location field is a whole key: value pair dropped into a flow mapping, so it may be a uri
// or a repository entry.
struct LocationCase {
  const char* name;
  const char* chart_location;     // the chart's location line
  const char* operator_location;  // the operator's location line
  const char* rendered_uri;       // the chart's location text after rendering
};

class RenderLocationTest : public ::testing::TestWithParam<LocationCase> {};

// A URL location's serialised form may hold a tag opener ("[ " becomes "[%20"); it is never
// template text and renders unchanged, in a nested bundle and an operator too.
TEST_P(RenderLocationTest, UrlLocationsRenderUnchanged) {
  // In the fmt::format text, {{ and }} are literal braces and each {} takes a location line in
  // order, the chart's then the operator's; both sit in a child bundle so that nested bundles are
  // covered.
  const LocationCase& c = GetParam();
  const std::string text = fmt::format(
      R"(bundles:
  - id: 123e4567-e89b-12d3-a456-426614174000
    name: Core
    version: 1.0.0
    namespace: core
    description: d
    children:
      - id: 123e4567-e89b-12d3-a456-426614174001
        name: Inner
        version: 1.0.0
        namespace: inner
        description: d
        charts: [{{name: c, version: '1', {}, values: {{h: '[[ values.global.hostname ]]'}}}}]
        operators: [{{name: o, version: '1', namespace: n, {}}}]
)",
      c.chart_location, c.operator_location);
  const auto loaded = parse_bundle_document(text);
  ASSERT_TRUE(loaded) << loaded.error().message();
  auto rendered = render_bundle_catalogue(*loaded, "h.example");
  ASSERT_TRUE(rendered) << rendered.error().message();
  const Chart& chart = rendered->bundles.at(0).children.at(0).charts.at(0);
  EXPECT_EQ(location_text(chart.location), c.rendered_uri);
  EXPECT_EQ(chart.values.value_or(nullptr), json({{"h", "h.example"}}));
  // Only the chart's values may differ from the input: expected is the input with those values put
  // in, so any change to a location, the operator's included, fails.
  json expected = bundle_to_json(loaded->bundles);
  expected[0]["children"][0]["charts"][0]["values"] = chart.values.value_or(nullptr);
  EXPECT_EQ(bundle_to_json(rendered->bundles), expected);
}

// tag_written_in_url refers to values.x, which nothing defines, so its success shows that location
// text is not rendered.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderLocationTest,
    ::testing::Values(
        LocationCase{"space_after_bracket", "uri: 'oci://r.example/[ c'",
                     "repository: 'https://r.example/[ a?q=[ b#[ c'", "oci://r.example/[%20c"},
        LocationCase{"tag_written_in_url", "uri: 'oci://r.example/[[ values.x ]]'",
                     "uri: 'oci://r.example/x[%23y'", "oci://r.example/[[%20values.x%20]]"},
        LocationCase{"openers_in_fragment", "repository: 'https://r.example/c#[[x[%y[#z'",
                     "uri: 'oci://r.example/[%20'", "https://r.example/c#[[x[%y[#z"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// bundle_keys is YAML appended under the bundle at its two-space indent, document_keys at the top
// level after it.
struct WaysCase {
  const char* name;
  std::string bundle_keys;    // more keys of the one bundle
  std::string document_keys;  // more top-level keys
};

class RenderWaysTest : public ::testing::TestWithParam<WaysCase> {};

// Rendering gives what writing the context, rendering the whole text and reading it back gives:
// the same catalogue, or the same error.
TEST_P(RenderWaysTest, SameAsTheWrittenWay) {
  const WaysCase& c = GetParam();
  // The case named embedded renders embedded_bundle_catalogue() instead of building a bundle, so
  // its key fields stay empty.
  const std::string text = std::string(c.name) == std::string("embedded")
                               ? std::string(embedded_bundle_catalogue())
                               : "bundles:\n- id: 123e4567-e89b-12d3-a456-426614174000\n"
                                 "  name: Core\n  version: 1.0.0\n  namespace: core\n"
                                 "  description: d\n" +
                                     c.bundle_keys + c.document_keys;
  const auto loaded = parse_bundle_document(text);
  ASSERT_TRUE(loaded) << loaded.error().message();
  // Both ways are compared with a host and without one, since a missing host turns hostname
  // references into errors.
  for (const std::optional<std::string>& host :
       {std::optional<std::string>("h.example"), std::optional<std::string>()}) {
    // Comparing rendered_forms of both results lets a matching error count as agreement just as a
    // matching catalogue does.
    EXPECT_EQ(testing::rendered_forms(render_bundle_catalogue(*loaded, host)),
              testing::rendered_forms(testing::render_written(*loaded, host)));
  }
}

// tags_in_every_text puts tags in each kind of text the catalogue holds: chart and operator
// fields, providers, a child bundle and catalogue values. set_seen_by_a_later_text checks whether
// a set in one text reaches a later one; the quote, line break, key and literal block cases give
// texts or results that are hard to write as YAML; undefined_value must fail alike;
// chart_without_values has a hostname tag only in the catalogue values.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderWaysTest,
    ::testing::Values(WaysCase{"embedded", "", ""},
                      WaysCase{"tags_in_every_text",
                               R"(  charts:
  - name: 'c[[ 1 ]]'
    version: '[[ values.v ]]'
    local: '/charts/[[ values.v ]]'
    namespace: '[[ "ns" ]]'
    timeout: '[[ values.v ]]m'
    secret-providers: ['[[ "s" ]]']
    value-providers: ['[[ "p" ]]', {id: 'q', transform: {a: '[[ "x" ]]'}}]
    values: {h: '[[ values.global.hostname ]]', l: [1, '[[ "it" ~ "em" ]]', {n: "[[ 'd' ]]"}],
             b: '[[ bundles[0].children[0].name ]] of [[ bundles | length ]]'}
  - {name: d, version: '1', uri: 'oci://r.example/[ d'}
  operators:
  - {name: '[[ "o" ]]', version: '1', namespace: n, kubectl_yaml_path: '[[ values.v ]].yaml'}
  - {name: o2, version: '1', namespace: '[[ "n" ]]', local: '[[ "p" ]]', values: {a: '[[ 2 ]]'}}
  children:
  - id: 123e4567-e89b-12d3-a456-426614174001
    name: '[[ values.v ]]'
    version: '[[ values.v ]]'
    namespace: '[[ values.v ]]'
    description: '[[ values.v ]]'
    charts: [{name: c, version: '1', uri: 'oci://r.example/c'}]
)",
                               R"(values: {v: '7', w: ['[[ values.v ]]']}
secret-providers:
  s: {secret: {namespace: '[[ "n" ]]', name: '[[ "m" ]]', type: opaque,
      mapping: {k: '[[ "data.x" ]]'}, annotations: {a: '[[ 1 ]]'}, labels: {l: '[[ 2 ]]'}}}
value-providers:
  p: {mapping: {t: '[[ "data.y" ]]'}}
)"},
                      WaysCase{"set_seen_by_a_later_text",
                               "  charts: [{name: c, version: '1', uri: 'oci://r.example/c',\n"
                               "    values: {a: '[% set x = 5 %]', b: '[[ x | default(0) ]]'}}]\n",
                               ""},
                      WaysCase{"result_with_the_enclosing_quote",
                               "  charts: [{name: c, version: '1', uri: 'oci://r.example/c',\n"
                               "    values: {a: '[[ values.q ]]', b: \"[[ values.d ]]\"}}]\n",
                               "values: {q: \"it's\", d: 'a\"b'}\n"},
                      WaysCase{"result_over_lines",
                               "  charts: [{name: c, version: '1', uri: 'oci://r.example/c',\n"
                               "    values: {a: '[[ values.m ]]'}}]\n",
                               "values: {m: \"a\\nb\"}\n"},
                      WaysCase{"tag_in_a_key",
                               "  charts: [{name: c, version: '1', uri: 'oci://r.example/c',\n"
                               "    values: {'[[ \"k\" ]]': 1}}]\n",
                               ""},
                      WaysCase{"literal_block",
                               "  charts: [{name: c, version: '1', uri: 'oci://r.example/c',\n"
                               "    values: {a: \"[[ 1 ]]\\n'\\\"\\n\"}}]\n",
                               ""},
                      WaysCase{"undefined_value",
                               "  charts: [{name: c, version: '1', uri: 'oci://r.example/c',\n"
                               "    values: {a: '[[ 1 ]]', b: '[[ values.nope ]]'}}]\n",
                               ""},
                      WaysCase{"chart_without_values",
                               "  charts: [{name: c, version: '1', uri: 'oci://r.example/c'}]\n",
                               "values: {a: '[[ values.global.hostname ]]'}\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// key_and_text may hold several entries; all are placed under values in the written context.
struct WriterCase {
  const char* name;
  json key_and_text;  // {key: text}
  const char* error;  // empty: written unchanged and read back equal
};

class TemplateWriterTest : public ::testing::TestWithParam<WriterCase> {};

// A success must keep every key and every line of every text visible in the written YAML and read
// back equal to the context; a failure must give exactly c.error.
TEST_P(TemplateWriterTest, WritesTemplateTextUnchanged) {
  const WriterCase& c = GetParam();
  const json context = {{"values", c.key_and_text}};
  auto text = write_catalogue_template(context);
  if (!std::string_view(c.error).empty()) {
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error().message(), c.error);
    return;
  }
  ASSERT_TRUE(text) << text.error().message();
  for (const auto& [key, value] : c.key_and_text.items()) {
    EXPECT_NE(text->find(key), std::string::npos) << *text;
    // Every line of the text stands in the YAML as it is.
    const std::string& whole = value.get_ref<const std::string&>();
    // Letting start reach the size yields an empty last piece: for "a\nb\n" the pieces are a, b
    // and the empty text, after which start is 5 and the loop ends.
    for (std::size_t start = 0; start <= whole.size();) {
      const std::size_t end = std::min(whole.find('\n', start), whole.size());
      EXPECT_NE(text->find(whole.substr(start, end - start)), std::string::npos) << *text;
      start = end + 1;
    }
  }
  // Reading back must give the context again, so the written text has to keep every string a
  // string.
  auto back = yaml::read_document<json>(*text, yaml::read_json_value);
  ASSERT_TRUE(back) << back.error().to_error().message();
  EXPECT_EQ(*back, context) << *text;
}

// The lookalike case needs true, 10 and null to read back as strings; writing fails for a tab, a
// blank before a line break in text holding both quotes, a key holding both quote kinds, and a
// four-byte character, each message naming the text's path under values.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateWriterTest,
    ::testing::Values(
        WriterCase{"single_quotes_inside", {{"k", "[[ values.a | default('x') ]]"}}, ""},
        WriterCase{"both_quotes_literal_block", {{"k", "[[ values.a | default(\"it's\") ]]"}}, ""},
        WriterCase{"backslash_and_double_quote", {{"k", "[[ \"a\\\\b\" ]]"}}, ""},
        WriterCase{"multi_line", {{"k", "first [[ x ]]\n  second\nthird\n"}}, ""},
        WriterCase{"multi_line_leading_blank", {{"k", "  [[ x ]]\nb"}}, ""},
        WriterCase{"block_tag_and_comment", {{"k", "[% if x %]a[% endif %][# c #]"}}, ""},
        WriterCase{"key_with_tag", {{"[[ values.k ]]", "v"}}, ""},
        WriterCase{"non_ascii", {{"k", "é [[ x ]] ü"}}, ""},
        WriterCase{"plain_lookalikes_stay_texts",
                   {{"a", "true"}, {"b", "10"}, {"c", "null"}, {"d", "{{ .Values.x }}"}},
                   ""},
        WriterCase{
            "tab", {{"k", "[[ x ]]\t"}}, "cannot write template text at 'values.k' unchanged"},
        WriterCase{"blank_before_break",
                   {{"k", "[[ x ]] \n'\""}},
                   "cannot write template text at 'values.k' unchanged"},
        WriterCase{"key_with_both_quotes",
                   {{"[[ 'a' ]]\"", 1}},
                   "cannot write template text at 'values.[[ 'a' ]]\"' unchanged"},
        WriterCase{"four_byte_character",
                   {{"k", "[[ x ]] \xF0\x9F\x98\x80"}},
                   "cannot write template text at 'values.k' unchanged"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tessaly::catalogue
