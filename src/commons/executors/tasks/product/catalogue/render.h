#pragma once
// Catalogue rendering: the catalogue is a template over itself. The configured host name is
// merged into the catalogue's values, the catalogue is written as YAML text, that text is rendered
// by the template engine (expressions "[[ ]]", blocks "[% %]", comments "[# #]", strict undefined
// values, no escaping) with the catalogue as context, and the result is read back as a new
// document. Double-brace text (Helm's own templates) passes through untouched.
//
// Catalogue authors: every tag lies inside one YAML scalar; a result is inserted raw, so it must
// be one line and hold no quote of the kind enclosing it. A chart's or operator's URL location is
// never template text: it is written so that the engine gives it back as it is. Without a host
// name, `global` is null and any expression reading `values.global.hostname` fails as undefined.

#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "commons/executors/tasks/product/catalogue/document.h"
#include "support/result.h"

namespace tessaly::catalogue {

// The rendering context: `bundles` (the JSON form), `secret-providers`, `value-providers` and
// `values` with `global` overlaid: `{hostname: h}` when a host name is given ("" included), else
// null.
nlohmann::json catalogue_context(const BundleDocument& catalogue,
                                 const std::optional<std::string>& hostname);
// The context's `values`.
nlohmann::json catalogue_values(const BundleDocument& catalogue,
                                const std::optional<std::string>& hostname);

// The context as YAML text for the engine: block style, keys in byte order, no line wrapping,
// non-ASCII as it is. A text holding "[[", "[%" or "[#" is written in the first style that keeps
// its bytes (single-quoted, double-quoted, or, for values, a literal block), so it reaches the
// engine unchanged and its result reads back as text; when none does: "cannot write template text
// at '{path}' unchanged". In a URL location (`repository`, `uri` of an item of a bundle's `charts`
// or `operators`) each "[" that would open a tag is written as "[% raw %][[% endraw %]". A bundle's
// `resources` is left out when all three quantities are empty (the bundle had none), so that it
// reads back.
Result<std::string> write_catalogue_template(const nlohmann::json& context);

// Renders `catalogue` (unchanged) into a new document. The host name must hold only ASCII
// letters, digits, "-" and "." ("" allowed): "invalid host name '{}'". Writer and reader failures
// carry the YAML layer's message; engine failures the engine's ("undefined value: `values.x` (in
// <string>:3)", "invalid operation: too many loop iterations (limit 10000000) (in <string>:3)").
// A stop requested on `stop` ends the rendering at the engine's next expression or loop iteration
// with "Rendering of the bundle catalogue was interrupted".
Result<BundleDocument> render_bundle_catalogue(const BundleDocument& catalogue,
                                               const std::optional<std::string>& hostname,
                                               std::stop_token stop = {});

}  // namespace tessaly::catalogue
