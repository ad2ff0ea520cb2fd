#pragma once
// The quick way of rendering a catalogue: each template text rendered alone and put in its place
// in a copy of the catalogue, with no YAML text written or read. It gives what writing the context,
// rendering the whole text and reading it back gives (render.h), and is taken only where that
// holds:
// - every text with a tag is a value (no key holds one), its tags are expressions only (no
//   statement or comment, so no name set in one text is seen in another), and the writer puts it
//   in quotes (single or double, not a literal block);
// - each such text compiles and renders alone, and its result stays inside those quotes: printable
//   (the writer's set), one line, valid UTF-8, no quote of the enclosing kind (nor "\" in double
//   quotes), so reading it back gives the result itself;
// - the written text, bounded from above, and the results stay within the engine's output bound
//   (an alias-expanded catalogue may not).
// Otherwise none is returned and the caller takes the written way, which also gives the exact
// error. The catalogue is one as read (parse_bundle_document), whose written text reads back as
// it is where no tag stands.

#include <optional>

#include <nlohmann/json.hpp>

#include "commons/executors/tasks/product/catalogue/document.h"
#include "platform/template/template.h"

namespace tessaly::catalogue {

// `values` is catalogue_values(catalogue, …): the context's `values` and the source of the
// result's (which carry the host name's overlay). The rest of the context is built from
// `catalogue` only when a text names `bundles`. All texts spend from `budget`, as one render of
// the whole text would; a text that spends it all or sees the stop request gives none.
std::optional<BundleDocument> render_in_place(const BundleDocument& catalogue,
                                              nlohmann::json values, const tmpl::Settings& settings,
                                              tmpl::RenderBudget& budget);

}  // namespace tessaly::catalogue
