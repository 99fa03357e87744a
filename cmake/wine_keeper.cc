// Keeps a wine prefix's session alive for a while: wine starts its system
// processes (services, device manager) with the first program and ends them
// with the last, and they inherit that program's output pipes. Without a
// long-lived program started apart from ctest, each test would start them
// anew and ctest would wait for them to exit before it saw the test end.
//
//   wine wine_keeper.exe SECONDS    (0: return at once, having started the
//                                    session)
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 120;
  if (seconds == 0) return 0;
  Sleep(static_cast<DWORD>(seconds > 0 ? seconds : 120) * 1000u);
  return 0;
}
