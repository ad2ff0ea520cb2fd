#include "support/secret.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace tessaly {
namespace {

static_assert(!fmt::is_formattable<SecretString>::value, "a secret must not be formattable");
static_assert(!std::is_convertible_v<SecretString, std::string_view>);

TEST(SecretStringTest, MaskAndReveal) {
  EXPECT_EQ(SecretString::k_mask, "***");
  const SecretString secret("hunter2");
  EXPECT_EQ(secret.reveal(), "hunter2");
  EXPECT_EQ(secret.size(), 7u);
  EXPECT_EQ(secret, SecretString("hunter2"));
  EXPECT_FALSE(secret == SecretString("hunter3"));
  EXPECT_FALSE(secret == SecretString("hunter"));
}

// Runs `use` on a secret holding a short text (kept inside the string object) and returns the
// bytes of that inline buffer afterwards, read while the object is still alive.
template <typename F>
std::string inline_bytes_after(F&& use) {
  SecretString secret(std::string(8, 'S'));
  const char* data = secret.reveal().data();
  const auto* object = reinterpret_cast<const char*>(&secret);
  EXPECT_TRUE(data >= object && data < object + sizeof secret) << "expected an inline buffer";
  use(secret);
  return std::string(data, 8);
}

TEST(SecretStringTest, NoCopyOfTheTextStaysBehind) {
  struct Case {
    const char* name;
    void (*use)(SecretString&);
  };
  const Case cases[] = {
      {"clear", [](SecretString& s) { s.clear(); }},
      {"moved from", [](SecretString& s) { SecretString taken(std::move(s)); }},
      {"move-assigned from",
       [](SecretString& s) {
         SecretString other("x");
         other = std::move(s);
       }},
      {"replaced", [](SecretString& s) { s = SecretString("y"); }},
  };
  for (const auto& c : cases) {
    const std::string left = inline_bytes_after(c.use);
    EXPECT_EQ(left.find('S'), std::string::npos) << c.name;
  }
}

TEST(SecretStringTest, StringSourceIsWiped) {
  std::string source(40, 'p');
  const char* data = source.data();
  SecretString secret(std::move(source));
  EXPECT_EQ(secret.reveal(), std::string(40, 'p'));
  // The moved-from string still owns its buffer; it must hold no trace of the text.
  ASSERT_EQ(source.data(), data);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(std::string_view(data, 40).find('p'), std::string::npos);
}

TEST(SecretStringTest, CopiesAreIndependent) {
  SecretString a("one");
  SecretString b(a);
  a.clear();
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(b.reveal(), "one");
  a = b;
  EXPECT_EQ(a.reveal(), "one");
}

}  // namespace
}  // namespace tessaly
