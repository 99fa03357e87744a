// delay_proxy: a server that far away, on the loopback.
//
//   delay_proxy TARGET_PORT DELAY_MS [TARGET_HOST]
//
// Listens on 127.0.0.1 at a free port, prints it on the first line of
// stdout, and forwards every connection to TARGET_HOST (default 127.0.0.1)
// at TARGET_PORT, each chunk held DELAY_MS milliseconds each way (a round
// trip costs twice that; TCP's handshake one more). Runs until SIGINT or
// SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "tools/delay_proxy/delay_proxy.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: delay_proxy TARGET_PORT DELAY_MS [TARGET_HOST]\n");
    return 2;
  }
  const long port = std::strtol(argv[1], nullptr, 10);
  const double delay = std::strtod(argv[2], nullptr);
  if (port <= 0 || port > 65535 || delay < 0) {
    std::fprintf(stderr, "delay_proxy: a port of 1 to 65535 and a delay of 0 or more\n");
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before the threads start, so that only sigwait sees them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  try {
    delay_proxy::DelayProxy proxy(argc == 4 ? argv[3] : "127.0.0.1",
                                  static_cast<std::uint16_t>(port),
                                  std::chrono::microseconds(static_cast<long long>(delay * 1000)));
    std::printf("%u\n", static_cast<unsigned>(proxy.Start()));
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "delay_proxy: %s\n", error.what());
    return 1;
  }
  return 0;
}
