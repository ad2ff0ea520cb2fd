/*
 * Reads chart records and value-provider references, and decides a chart's location from the keys
 * the record reader sets aside. `read_chart` first reads the seven chart keys, collecting every
 * other key in a `SetAside`, and then passes those leftovers to `resolve_chart_location`. That
 * function tries its three variant readers in order through `read_untagged_rest`.
 * `read_text_entry` and `resolve_chart_location` are also used by the operator reader.
 * `location_key` and `location_text` turn a resolved location back into its key and its text.
 */
#include "commons/executors/tasks/product/catalogue/chart.h"

#include <array>

#include "commons/executors/tasks/product/catalogue/catalogue_yaml.h"
#include "platform/yaml/aside.h"
#include "platform/yaml/record.h"

namespace tessaly::catalogue {

namespace {

using yaml::Node;
using yaml::Read;
using yaml::Reader;

struct RefCodec {
  static Read<ValueProviderRef> read(Reader& reader, Node node);
};

constexpr std::array k_ref_fields{
    yaml::required<&ValueProviderRef::id>("id"),
    yaml::optional<&ValueProviderRef::transform, yaml::TextMapCodec<std::string>>("transform"),
};

// The expected-type text of the error given when a reference is neither of its two accepted
// shapes.
constexpr std::string_view k_ref_expected =
    "a value-provider id string or a `{ id, transform }` map";

// Two shapes are accepted: a mapping, read strictly so that unknown keys fail, or a scalar that
// reads as YAML text. For example `- vault` yields id "vault" with no transform. Sequences, and
// scalars that do not read as text, fall through to the invalid-type error placed at the resolved
// node.
Read<ValueProviderRef> RefCodec::read(Reader& reader, Node node) {
  TRY_ASSIGN(const Node resolved, reader.resolve(node));
  if (reader.is_mapping(resolved)) {
    return yaml::read_record(
        reader, resolved,
        yaml::RecordSpec<ValueProviderRef>{"struct ValueProviderRef", k_ref_fields,
                                           yaml::UnknownKeys::Refuse});
  }
  if (reader.is_scalar(resolved)) {
    // A failure here is dropped in favour of the invalid-type error below, which names both
    // accepted shapes.
    Read<std::string> id = yaml::read_yaml_text(reader, resolved);
    if (id) {
      return ValueProviderRef{std::move(*id), std::nullopt};
    }
  }
  return tl::unexpected(
      reader.error_at(resolved, yaml::invalid_type(reader.describe(resolved), k_ref_expected)));
}

// `repository`, `uri` and `local` are deliberately absent, so `read_record` sets them aside for
// the location choice.
constexpr std::array k_chart_fields{
    yaml::required<&Chart::name>("name"),
    yaml::required<&Chart::version>("version"),
    yaml::optional<&Chart::values>("values"),
    yaml::optional<&Chart::secret_providers>("secret-providers"),
    yaml::optional<&Chart::value_providers, yaml::ListCodec<ValueProviderRef, RefCodec>>(
        "value-providers"),
    yaml::optional<&Chart::namespace_name>("namespace"),
    yaml::optional<&Chart::timeout>("timeout"),
};

// A URL variant: the key exactly once, its value a YAML text that parses as an absolute URL.
template <typename V>
Read<ChartLocation> url_location(Reader& reader, const yaml::SetAside& rest, std::string_view key) {
  // Yields nothing both when the key is missing and when it occurs more than once, so a repeated
  // location key makes this variant fail.
  const std::optional<Node> value = yaml::entry_once(reader, rest, key);
  if (!value) {
    return yaml::fail("absent");
  }
  TRY_ASSIGN(const std::string text, yaml::read_yaml_text(reader, *value));
  // A text that is not a URL fails this variant with the parser's message instead of ending the
  // read.
  Result<url::Url> parsed = url::Url::parse(text);
  if (!parsed) {
    return yaml::fail(parsed.error().message());
  }
  return ChartLocation(V{std::move(*parsed)});
}

}  // namespace

Read<std::string> read_text_entry(Reader& reader, const yaml::SetAside& rest,
                                  std::string_view key) {
  const std::optional<Node> value = yaml::entry_once(reader, rest, key);
  if (!value) {
    return yaml::fail("absent");
  }
  return yaml::read_yaml_text(reader, *value);
}

// The lambdas' order is the trial order; `at` is where the no-match error is placed, the chart or
// operator mapping.
Read<ChartLocation> resolve_chart_location(Reader& reader, Node at, const yaml::SetAside& rest) {
  return yaml::read_untagged_rest<ChartLocation>(
      reader, at, rest, "ChartLocation",
      [](Reader& r, const yaml::SetAside& entries) {
        return url_location<Repository>(r, entries, "repository");
      },
      [](Reader& r, const yaml::SetAside& entries) { return url_location<Uri>(r, entries, "uri"); },
      [](Reader& r, const yaml::SetAside& entries) -> Read<ChartLocation> {
        TRY_ASSIGN(std::string path, read_text_entry(r, entries, "local"));
        return ChartLocation(Local{std::move(path)});
      });
}

// The table must follow the variant's index order (`Local`, `Repository`, `Uri`); reordering the
// variant without it would mislabel locations.
std::string_view location_key(const ChartLocation& location) {
  static constexpr std::array<std::string_view, 3> k_keys{"local", "repository", "uri"};
  return k_keys[location.index()];
}

std::string location_text(const ChartLocation& location) {
  if (const auto* local = std::get_if<Local>(&location)) {
    return local->path;
  }
  if (const auto* repository = std::get_if<Repository>(&location)) {
    return repository->url.href();
  }
  return std::get<Uri>(location).url.href();
}

Read<ValueProviderRef> read_value_provider_ref(Reader& reader, Node node) {
  return RefCodec::read(reader, node);
}

// Resolved once, so that the record fields and the location are read from the same node.
Read<Chart> read_chart(Reader& reader, Node node) {
  TRY_ASSIGN(const Node resolved, reader.resolve(node));
  yaml::SetAside rest;
  TRY_ASSIGN(Chart chart,
             yaml::read_record(reader, resolved,
                               yaml::RecordSpec<Chart>{"struct Chart", k_chart_fields}, &rest));
  // The location is read only after the record succeeds, since it depends on the keys the record
  // left over.
  TRY_ASSIGN(chart.location, resolve_chart_location(reader, resolved, rest));
  return chart;
}

}  // namespace tessaly::catalogue
