#pragma once
// Reading shared by the catalogue's record files: record codecs from field tables, and the
// location choice over the keys that are not the record's own.

#include <string>
#include <string_view>

#include "commons/executors/tasks/product/catalogue/chart.h"
#include "platform/yaml/aside.h"
#include "platform/yaml/record.h"

namespace tessaly::catalogue {

// A codec reading the record R by the field table `Fields`, named `Name` in errors ("struct X").
template <typename R, const auto& Fields, const char* Name>
struct TableCodec {
  static yaml::Read<R> read(yaml::Reader& reader, yaml::Node node) {
    return yaml::read_record(reader, node, yaml::RecordSpec<R>{Name, Fields});
  }
};

// The value of `key` when it occurs once among `rest` and is a YAML text; else an unplaced
// failure (the choice drops it).
yaml::Read<std::string> read_text_entry(yaml::Reader& reader, const yaml::SetAside& rest,
                                        std::string_view key);

// `Repository`, `Uri`, then `Local`; none: "data did not match any variant of untagged enum
// ChartLocation" at `at`.
yaml::Read<ChartLocation> resolve_chart_location(yaml::Reader& reader, yaml::Node at,
                                                 const yaml::SetAside& rest);

}  // namespace tessaly::catalogue
