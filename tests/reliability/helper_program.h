// The reliability tests' second process (tests/reliability/reliability_helper.cc):
// its path from the build, and how the tests start it.
#pragma once

#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"

namespace reliability {

inline std::string HelperProgram() { return ORVELNET_RELIABILITY_HELPER; }

// Runs the helper with `args` in the test's own environment plus `extra`
// (ORVELNET_TEST_USER and ORVELNET_TEST_PASSWORD); its stderr is the test's.
inline test_support::ProcessOptions HelperOptions(std::vector<std::string> args,
                                                  const std::map<std::string, std::string>& extra) {
  test_support::ProcessOptions options;
  options.args = std::move(args);
  options.env = test_support::InheritedEnvironment();
  for (const auto& [name, value] : extra) options.env[name] = value;
  options.stderrFd = STDERR_FILENO;
  return options;
}

}  // namespace reliability
