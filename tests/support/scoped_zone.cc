#include "tests/support/scoped_zone.h"

#include <cstdlib>
#include <ctime>

namespace test_support {
namespace {

// Sets TZ (unsets it for null) and makes the C library read it again.
void SetZone(const char* zone) {
#if defined(_WIN32)
  _putenv_s("TZ", zone != nullptr ? zone : "");
  _tzset();
#else
  if (zone != nullptr) {
    setenv("TZ", zone, 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
#endif
}

}  // namespace

ScopedZone::ScopedZone(const char* zone) {
  if (const char* old = std::getenv("TZ")) saved_ = old;
  SetZone(zone);
}

ScopedZone::~ScopedZone() { SetZone(saved_ ? saved_->c_str() : nullptr); }

}  // namespace test_support
