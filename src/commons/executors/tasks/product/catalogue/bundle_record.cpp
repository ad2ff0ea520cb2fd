/*
 * Reads one YAML bundle mapping into a `BundleDeployer` by handing a table of field entries to the
 * generic record reader. Nested codecs cover the structured keys: `resources` goes through a table
 * of its own, while `charts`, `operators` and `children` are lists whose codecs call the
 * per-record readers. `BundleCodec` calls `read_bundle` again, so nested bundles at any depth go
 * through this same table.
 */
#include "commons/executors/tasks/product/catalogue/bundle_record.h"

#include <array>

#include "commons/executors/tasks/product/catalogue/catalogue_yaml.h"
#include "platform/yaml/uuid_codec.h"

namespace tessaly::catalogue {

namespace {

using yaml::Node;
using yaml::Read;
using yaml::Reader;

// The key is a template argument so that each resource key gets its own codec type for the table,
// and the same text is passed on to `read_resource_quantity`.
template <const char* Field>
struct QuantityCodec {
  static Read<Quantity> read(Reader& reader, Node node) {
    return read_resource_quantity(reader, node, Field);
  }
};

constexpr char k_cpu[] = "cpu";
constexpr char k_memory[] = "memory";
constexpr char k_storage[] = "storage";

// Once a `resources` mapping is present, all three quantities must be given; only the `resources`
// key itself is optional.
constexpr std::array k_resources_fields{
    yaml::required<&Resources::cpu, QuantityCodec<k_cpu>>(k_cpu),
    yaml::required<&Resources::memory, QuantityCodec<k_memory>>(k_memory),
    yaml::required<&Resources::storage, QuantityCodec<k_storage>>(k_storage),
};

constexpr char k_resources_name[] = "struct Resources";
using ResourcesCodec = TableCodec<Resources, k_resources_fields, k_resources_name>;

struct ChartCodec {
  static Read<Chart> read(Reader& reader, Node node) { return read_chart(reader, node); }
};
struct OperatorCodec {
  static Read<Operator> read(Reader& reader, Node node) { return read_operator(reader, node); }
};
// The recursion point: `children` is a list of this codec, which reads each child through
// `read_bundle` and so through `k_bundle_fields` again.
struct BundleCodec {
  static Read<BundleDeployer> read(Reader& reader, Node node) { return read_bundle(reader, node); }
};

// Only the first five keys are required; the header's defaults (`system` false, empty lists, no
// forecast) stand for any optional key left out.
constexpr std::array k_bundle_fields{
    yaml::required<&BundleDeployer::id>("id"),
    yaml::required<&BundleDeployer::name>("name"),
    yaml::required<&BundleDeployer::version>("version"),
    yaml::required<&BundleDeployer::namespace_name>("namespace"),
    yaml::required<&BundleDeployer::description>("description"),
    yaml::optional<&BundleDeployer::system>("system"),
    yaml::optional<&BundleDeployer::charts, yaml::ListCodec<Chart, ChartCodec>>("charts"),
    yaml::optional<&BundleDeployer::operators, yaml::ListCodec<Operator, OperatorCodec>>(
        "operators"),
    yaml::optional<&BundleDeployer::resources, ResourcesCodec>("resources"),
    yaml::optional<&BundleDeployer::forecast>("forecast"),
    yaml::optional<&BundleDeployer::dependencies>("dependencies"),
    yaml::optional<&BundleDeployer::children, yaml::ListCodec<BundleDeployer, BundleCodec>>(
        "children"),
};

}  // namespace

Read<BundleDeployer> read_bundle(Reader& reader, Node node) {
  return yaml::read_record(
      reader, node, yaml::RecordSpec<BundleDeployer>{"struct BundleDeployer", k_bundle_fields});
}

// Uses the same list codec as `children`, so top-level and nested bundle lists are read alike.
Read<std::vector<BundleDeployer>> read_bundle_list(Reader& reader, Node node) {
  return yaml::ListCodec<BundleDeployer, BundleCodec>::read(reader, node);
}

}  // namespace tessaly::catalogue
