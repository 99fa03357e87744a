// A freshly reset fake for each test; the fake is the process's one ZelMDE.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stand-ins/zelmde-fake/zelmde_fake.h"

namespace client_test {

class FakeTest : public ::testing::Test {
 protected:
  void SetUp() override { fake().Reset(); }
  void TearDown() override { fake().Reset(); }

  static zelmde_fake::Fake& fake() { return zelmde_fake::Fake::Get(); }
  static std::vector<std::string> calls() { return fake().CallStrings(); }
};

}  // namespace client_test
