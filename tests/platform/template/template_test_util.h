#pragma once
// Shared helpers of the template tests: the delimiter sets the cases name, and the case file.

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/template/template.h"

namespace tessaly::tmpl {

// "catalogue": [[ ]] [% %] [# #]; "jinja": the defaults; "angle": <%= %> <% %> <%# %>.
inline Syntax syntax_named(const std::string& name) {
  if (name == "jinja") return Syntax{};
  if (name == "angle") return Syntax{"<%=", "%>", "<%", "%>", "<%#", "%>"};
  return Syntax{"[[", "]]", "[%", "%]", "[#", "#]"};
}

inline nlohmann::json load_case_file() {
  std::ifstream in(TESSALY_SOURCE_DIR "/tests/platform/template/testdata/cases.json");
  return nlohmann::json::parse(in);
}

// A GoogleTest-safe name: letters and digits, everything else as `_`.
inline std::string test_name(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out.push_back(keep ? c : '_');
  }
  return out;
}

}  // namespace tessaly::tmpl
