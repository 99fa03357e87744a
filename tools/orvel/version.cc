// orvel --version: orvel's and the library's version, both backends, and the
// version of each library orvel runs on, asked of the library itself where it
// can say (the one loaded now), else the one built against.
#include <csv.h>
#include <dlfcn.h>
#include <libpq-fe.h>
#include <sodium.h>
#include <sqlite3.h>
#include <utf8proc.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/orvel/cairo_library.h"
#include "tools/orvel/commands.h"
#include "tools/orvel/version.h"

namespace orvel {
namespace {

// libpq's 150010 as "15.10" (the form since PostgreSQL 10). Asked through
// dlopen, the library the engine loads, so that orvel itself adds no link
// to it: a command that never meets a server should not have to load it.
std::string PqVersion() {
  void* library = ::dlopen("libpq.so.5", RTLD_LAZY | RTLD_LOCAL);
  auto* libVersion =
      library != nullptr
          ? reinterpret_cast<decltype(&::PQlibVersion)>(::dlsym(library, "PQlibVersion"))
          : nullptr;
  if (libVersion == nullptr) return "(not found)";
  const int version = libVersion();
  return std::to_string(version / 10000) + "." + std::to_string(version % 10000);
}

}  // namespace

std::string VersionText() {
  return std::string("orvel ") + kOrvelVersion + " (ORVELNet " + ORVELNET_VERSION +
         ")\n"
         "backends: the local engine over SQLite " +
         sqlite3_libversion() + " (--db FILE), a PostgreSQL server through libpq " + PqVersion() +
         " (--host, --port)\n"
         "libraries: libsodium " +
         sodium_version_string() + ", cairo " + Cairo().version_string() + ", utf8proc " +
         utf8proc_version() + ", libcsv " + std::to_string(CSV_MAJOR) + "." +
         std::to_string(CSV_MINOR) + "." + std::to_string(CSV_RELEASE) + ", CLI11 " +
         CLI11_VERSION + ", nlohmann/json " + std::to_string(NLOHMANN_JSON_VERSION_MAJOR) + "." +
         std::to_string(NLOHMANN_JSON_VERSION_MINOR) + "." +
         std::to_string(NLOHMANN_JSON_VERSION_PATCH);
}

}  // namespace orvel
