#pragma once
// The built-in filters.

#include <span>

#include "platform/template/builtins.h"

namespace tessaly::tmpl::detail {

std::span<const Builtin> filter_table();

}  // namespace tessaly::tmpl::detail
