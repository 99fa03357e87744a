/*
 * Resolves cairo's functions at run time into one table that every caller of Cairo() shares.
 */
#include "tools/orvel/cairo_library.h"

#include <dlfcn.h>

#include <string>

#include "tools/orvel/command_error.h"

namespace orvel {
namespace {

CairoLibrary Load() {
  // The soname cairo has kept since 1.0.
  void* library = ::dlopen("libcairo.so.2", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    throw CommandError(std::string("cannot load cairo, which draws PNG charts: ") +
                       (why != nullptr ? why : "libcairo.so.2 not found"));
  }
  CairoLibrary cairo;
// For move_to this looks up "cairo_move_to"; the first missing name throws, so a returned table
// has no null member.
#define ORVEL_CAIRO_RESOLVE(name)                                                            \
  cairo.name = reinterpret_cast<decltype(cairo.name)>(::dlsym(library, "cairo_" #name));     \
  if (cairo.name == nullptr) {                                                               \
    throw CommandError("cannot load cairo, which draws PNG charts: it has no cairo_" #name); \
  }
  ORVEL_CAIRO_FUNCTIONS(ORVEL_CAIRO_RESOLVE)
#undef ORVEL_CAIRO_RESOLVE
  return cairo;
}

}  // namespace

const CairoLibrary& Cairo() {
  // If Load throws, the static stays uninitialised and the next call tries again; concurrent first
  // callers wait.
  static const CairoLibrary cairo = Load();
  return cairo;
}

}  // namespace orvel
