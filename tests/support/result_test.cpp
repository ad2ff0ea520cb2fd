/*
 * Checks how Error builds and prints its chain of messages, and how TRY and TRY_ASSIGN pass
 * failures up through Result. Small helpers each fail or pass on a chosen input: parse_positive is
 * the failing step, doubled and checked wrap it with and without context, with_converted_error
 * uses an error that converts to Error, and layer_sum uses a layer's own error type. A global
 * counter records how often context arguments are evaluated, so the test that reads it sets it to
 * zero first.
 */
#include "support/result.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {
// A layer's own error type, which TRY passes on unchanged.
struct LayerError {
  int code = 0;
};
}  // namespace
}  // namespace tessaly

// How a layer plugs its own error type into TRY (see result.h).
template <>
struct tessaly::ErrorPropagation<tessaly::LayerError> {
  // Wraps the LayerError as it is, so TRY in a function returning tl::expected<int, LayerError>
  // hands back the same code: layer_sum(-1, 2) fails with code -1.
  static tl::unexpected<LayerError> propagate(LayerError error) {
    return tl::unexpected<LayerError>(error);
  }
};

namespace tessaly {
namespace {

// Zero and negatives fail; parse_positive(-1) gives the chain "not positive: -1".
Result<int> parse_positive(int value) {
  if (value <= 0) {
    return Error::format("not positive: {}", value);
  }
  return value;
}

// Counts calls to counted(); TryAddsContextOnlyOnFailure expects 0 after doubled(4) and 1 after
// doubled(-1), so context arguments are evaluated only when the step fails.
int g_context_formatted = 0;

std::string counted(std::string text) {
  ++g_context_formatted;
  return text;
}

Result<int> doubled(int value) {
  // On failure the context message goes in front of the cause, giving "Failed to double x: not
  // positive: -1"; on success parsed holds the value and counted() never runs.
  TRY_ASSIGN(int parsed, parse_positive(value), "Failed to double {}", counted("x"));
  return parsed * 2;
}

Result<void> checked(int value) {
  // Without context the cause passes through as it is: checked(0) gives the chain "not positive:
  // 0".
  TRY(parse_positive(value));
  return ok();
}

// An error type that converts to Error.
struct Convertible {
  // This implicit conversion is what lets TRY turn a Convertible failure into Error("converted")
  // before adding its context.
  operator Error() const { return Error("converted"); }  // NOLINT(google-explicit-constructor)
};

tl::expected<void, Convertible> convertible_failure() { return tl::unexpected(Convertible{}); }

Result<void> with_converted_error() {
  TRY(convertible_failure(), "Failed to convert");
  return ok();
}

tl::expected<int, LayerError> layer_step(int value) {
  if (value < 0) return tl::unexpected(LayerError{value});
  return value;
}

tl::expected<int, LayerError> layer_sum(int a, int b) {
  // Because of the ErrorPropagation specialization above, the LayerError is returned as it is
  // rather than converted to Error.
  TRY_ASSIGN(const int first, layer_step(a));
  TRY(layer_step(b));
  // TRY discards the value of layer_step(b), so b is added directly; layer_sum(1, 2) is 3.
  return first + b;
}

TEST(ErrorTest, ChainPrintsMessageThenEachCause) {
  Error error = Error("inner").context("middle").context("outer");
  EXPECT_EQ(error.message(), "outer");
  EXPECT_EQ(error.chain(), "outer: middle: inner");
  ASSERT_EQ(error.causes().size(), 2u);
  EXPECT_EQ(error.causes()[0], "middle");
  EXPECT_EQ(error.root_cause(), "inner");
  EXPECT_EQ(Error("alone").root_cause(), "alone");
}

TEST(ErrorTest, FromErrnoNamesOperationObjectAndOsText) {
  Error error = Error::from_errno("Failed to open", "/nope", ENOENT);
  EXPECT_EQ(error.chain(), "Failed to open '/nope': No such file or directory (os error 2)");
  EXPECT_EQ(error.os_error(), ENOENT);
}

TEST(ErrorTest, ShownFormsEscapeOutsideTextAndKeepTheFormatsOwnLineBreaks) {
  // One line: the text as it came; shown, everything in it escaped.
  const Error single = Error::format("kubectl apply failed: {}", "boom\n\x1b[2J");
  EXPECT_EQ(single.message(), "kubectl apply failed: boom\n\x1b[2J");
  EXPECT_EQ(single.shown(0), "kubectl apply failed: boom\\n\\u{1b}[2J");
  // A format of several lines keeps its own line breaks; the arguments are escaped.
  const Error several = Error::format("Exit code: {}\nstderr: {}", "Some(1)", "no file\n");
  EXPECT_EQ(several.message(), "Exit code: Some(1)\nstderr: no file\n");
  EXPECT_EQ(several.shown(0), "Exit code: Some(1)\nstderr: no file\\n");
  // Both as causes, under outer messages.
  const Error wrapped =
      several.context("Failed to fetch").context("I/O error\n").context(single.message());
  // shown_chain() escapes line feeds that come from arguments and outer messages, and keeps only
  // the one the multi-line format holds; chain() keeps every byte.
  EXPECT_EQ(wrapped.shown_chain().text,
            "kubectl apply failed: boom\\n\\u{1b}[2J: I/O error\\n: Failed to fetch: Exit code: "
            "Some(1)\nstderr: no file\\n");
  EXPECT_EQ(wrapped.chain(),
            "kubectl apply failed: boom\n\x1b[2J: I/O error\n: Failed to fetch: "
            "Exit code: Some(1)\nstderr: no file\n");
}

TEST(ResultTest, TryAddsContextOnlyOnFailure) {
  g_context_formatted = 0;
  auto good = doubled(4);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(*good, 8);
  EXPECT_EQ(g_context_formatted, 0);

  auto bad = doubled(-1);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().chain(), "Failed to double x: not positive: -1");
  EXPECT_EQ(g_context_formatted, 1);
}

TEST(ResultTest, TryWithoutContextPassesErrorUnchanged) {
  auto bad = checked(0);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().chain(), "not positive: 0");
  EXPECT_TRUE(checked(3).has_value());
}

TEST(ResultTest, TryConvertsOtherErrorsUnlessALayerPlugsInItsOwn) {
  EXPECT_EQ(with_converted_error().error().chain(), "Failed to convert: converted");
  EXPECT_EQ(*layer_sum(1, 2), 3);
  EXPECT_EQ(layer_sum(-1, 2).error().code, -1);
  EXPECT_EQ(layer_sum(1, -2).error().code, -2);
}

}  // namespace
}  // namespace tessaly
