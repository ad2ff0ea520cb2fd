#pragma once
// A GoogleTest suite base that shares one real sshd among all tests of a suite: started before
// the suite's first test with the options the derived suite gives, stopped by its pid after the
// last. When the server cannot start, every test of the suite is skipped with the reason.
//
//   class ClientTest : public tessaly::testing::SshdSuite<ClientTest> {
//    public:
//     static tessaly::testing::Sshd::Options sshd_options();
//   };
//
// Each derived suite (the template argument) has its own server.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/sshd_fixture.h"

namespace tessaly::testing {

template <typename Suite>
class SshdSuite : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    std::string error;
    s_sshd = Sshd::start(Suite::sshd_options(), error);
    s_error = error;
  }
  static void TearDownTestSuite() { s_sshd.reset(); }

 protected:
  void SetUp() override {
    if (s_sshd == nullptr) GTEST_SKIP() << s_error;
  }

  static inline std::unique_ptr<Sshd> s_sshd;
  static inline std::string s_error;
};

}  // namespace tessaly::testing
