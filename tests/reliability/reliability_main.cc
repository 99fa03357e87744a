// The reliability tests run with cheap password hashes (the security of the
// hash is not what they test), a short event poll, and a time zone whose
// local time is UTC; the helper processes inherit all three.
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
