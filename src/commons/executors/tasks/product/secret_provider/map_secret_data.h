#pragma once
// The CEL mapping of a secret provider's data: each data key of the mapping is set to the text
// its expression yields over the provider's data (bound as `data`).

#include <string>

#include "commons/context/secret_provider.h"
#include "commons/executors/tasks/product/catalogue/chart.h"
#include "support/result.h"

namespace tessaly {

// Evaluates every expression of `mapping` (data key -> expression, ascending key order) over the
// data as given, and stores each text result under its key, adding or replacing; other keys keep
// their values. Only a JSON text result is stored (bytes as Base64, timestamps as RFC 3339).
// Errors name the key and the expression, never a data value: an evaluation failure withholds
// the evaluator's text, since it may quote the data.
Result<SecretData> map_secret_data(const catalogue::TextMap& mapping, SecretData data);

// Diagnostic form of secret data: the keys, every value as "***".
std::string debug_string(const SecretData& data);

}  // namespace tessaly
