/*
 * Parses a whole catalogue text into a `BundleDocument`. It sets the reader options to refuse an
 * empty stream, reads one document through `read_record` with a four-key table, and turns the
 * reader's `Read` into a `Result`. The small codec structs adapt the bundle and provider readers
 * to the table's codec form.
 */
#include "commons/executors/tasks/product/catalogue/document.h"

#include <array>

#include "platform/yaml/read.h"
#include "platform/yaml/record.h"

namespace tessaly::catalogue {

namespace {

using yaml::Node;
using yaml::Read;
using yaml::Reader;

struct BundlesCodec {
  static Read<std::vector<BundleDeployer>> read(Reader& reader, Node node) {
    return read_bundle_list(reader, node);
  }
};
struct SecretProvidersCodec {
  static Read<SecretProviderMap> read(Reader& reader, Node node) {
    return read_secret_providers(reader, node);
  }
};
struct ValueProvidersCodec {
  static Read<ValueProviderMap> read(Reader& reader, Node node) {
    return read_value_providers(reader, node);
  }
};

// Only `bundles` is required; a document without it fails the whole read.
constexpr std::array k_document_fields{
    yaml::required<&BundleDocument::bundles, BundlesCodec>("bundles"),
    yaml::optional<&BundleDocument::values>("values"),
    yaml::optional<&BundleDocument::secret_providers, SecretProvidersCodec>("secret-providers"),
    yaml::optional<&BundleDocument::value_providers, ValueProvidersCodec>("value-providers"),
};

}  // namespace

Result<BundleDocument> parse_bundle_document(std::string_view text) {
  yaml::ReadOptions options;
  // Makes an empty or comment-only text an error instead of a document.
  options.empty_stream = yaml::EmptyStream::Error;
  return yaml::to_result(yaml::read_document<BundleDocument>(
      text,
      [](Reader& reader, Node node) {
        return yaml::read_record(
            reader, node, yaml::RecordSpec<BundleDocument>{"struct Bundle", k_document_fields});
      },
      options));
}

}  // namespace tessaly::catalogue
