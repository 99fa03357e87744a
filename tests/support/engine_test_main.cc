// main() of the GoogleTest programs over the local engine (its unit tests,
// the integration and reliability tests). They run with cheap password
// hashes (the hash's strength is not what they test), a short event poll,
// and a time zone whose local time is UTC; child processes inherit all three.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  setenv("ZELMDE_LOCAL_PWHASH", "min", 1);
  setenv("ZELMDE_LOCAL_POLL_MS", "5", 1);
  setenv("TZ", "UTC", 1);
  tzset();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
