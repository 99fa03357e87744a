// A TCP proxy on the loopback that holds every chunk it reads for a fixed
// time before passing it on, each way: a server that far away, for counting
// round trips (a round trip costs twice the delay). It can also cut a
// connection where a chosen text first passes from the client, to make a
// connection die at a known moment of the protocol.
//
// Ownership: the proxy owns its listening socket, every connection it
// accepted and their threads; the destructor closes them all and joins.
// Threads: Start once, then any member from any thread.
// Failure: Start throws std::system_error when it cannot listen; a
// connection whose other side cannot be reached is closed at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace delay_proxy {

struct Cut {
  // The bytes to look for in what the client sends (empty: never cut).
  std::string text;
  // Whether the chunk holding them still reaches the server before both
  // sides are closed (the server saw it; its answer is lost), or is dropped.
  bool forward = true;
};

class DelayProxy {
 public:
  // Forwards to `host`:`port` (numeric IPv4, the loopback in practice).
  DelayProxy(std::string host, std::uint16_t port, std::chrono::microseconds delay);
  ~DelayProxy();
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  // Listens on 127.0.0.1 at a free port; returns that port.
  std::uint16_t Start();
  std::uint16_t port() const { return port_; }

  void SetDelay(std::chrono::microseconds delay) { delay_.store(delay.count()); }
  // Applies to connections accepted from now on; the first match cuts its
  // connection, once.
  void SetCut(Cut cut);
  // How many connections were cut so far.
  int Cuts() const { return cuts_.load(); }
  // How many connections were accepted so far.
  int Accepted() const { return accepted_.load(); }

 private:
  struct Connection;
  void AcceptLoop();

  std::string host_;
  std::uint16_t targetPort_;
  std::atomic<std::int64_t> delay_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> cuts_{0};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  Cut cut_;
  std::vector<std::shared_ptr<Connection>> connections_;
};

}  // namespace delay_proxy
