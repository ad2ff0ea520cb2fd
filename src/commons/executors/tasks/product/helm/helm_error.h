#pragma once
// HelmError: the error of every operation of the Helm client and of a release deployment. Each
// variant carries one text, the complete message.

#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "support/error.h"

namespace tessaly::helm {

class HelmError {
 public:
  enum class Kind {
    CommandFailed,  // helm could not start or ended unsuccessfully, or a step failed
    NotFound,       // no helm executable on PATH
    Parse,          // helm printed JSON we cannot read, or values could not be written as JSON
    Other,          // a preparation failed: no kubeconfig, no temporary file, no chart reference
  };

  static HelmError command_failed(std::string text) {
    return {Kind::CommandFailed, std::move(text)};
  }
  static HelmError not_found(std::string text) { return {Kind::NotFound, std::move(text)}; }
  static HelmError parse(std::string text) { return {Kind::Parse, std::move(text)}; }
  static HelmError other(std::string text) { return {Kind::Other, std::move(text)}; }

  Kind kind() const { return m_kind; }
  // The text alone, whatever the variant.
  const std::string& text() const { return m_text; }
  // The variant name and the quoted text: CommandFailed("Error: boom\n").
  std::string debug() const;

  // The generic error whose message is the text.
  operator Error() const { return Error(m_text); }  // NOLINT(google-explicit-constructor)

  friend bool operator==(const HelmError&, const HelmError&) = default;

 private:
  HelmError(Kind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}

  Kind m_kind;
  std::string m_text;
};

template <typename T>
using HelmResult = tl::expected<T, HelmError>;

}  // namespace tessaly::helm
