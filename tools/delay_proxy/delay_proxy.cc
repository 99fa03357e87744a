// A delaying TCP proxy: per connection and direction one thread reads and
// stamps each chunk, another writes it once its time has come.
#include "tools/delay_proxy/delay_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <system_error>

namespace delay_proxy {

namespace {

using Clock = std::chrono::steady_clock;

std::system_error SystemError(const char* what) {
  return std::system_error(errno, std::generic_category(), what);
}

void NoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// One accepted connection: the client's socket, the server's, and a pump
// each way. Sockets are shut down to stop the threads and closed only after
// they have been joined, so a number is never reused under a thread.
struct DelayProxy::Connection {
  struct Chunk {
    Clock::time_point due;
    std::string bytes;  // empty: the reading side ended
  };
  struct Pump {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Chunk> chunks;
    std::thread reader, writer;
  };

  DelayProxy& proxy;
  int client;
  int server;
  Cut cut;
  Pump up, down;  // client to server, server to client
  std::atomic<int> running{4};
  std::atomic<bool> closed{false};

  Connection(DelayProxy& owner, int c, int s, Cut how)
      : proxy(owner), client(c), server(s), cut(std::move(how)) {}

  ~Connection() {
    ShutDown();
    for (Pump* pump : {&up, &down}) {
      {
        std::lock_guard lock(pump->mutex);
        pump->chunks.push_back({Clock::now(), {}});
      }
      pump->ready.notify_all();
      if (pump->reader.joinable()) pump->reader.join();
      if (pump->writer.joinable()) pump->writer.join();
    }
    ::close(client);
    ::close(server);
  }

  void ShutDown() {
    closed = true;
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
  }

  void Start() {
    up.reader = std::thread([this] { Read(client, up, true); });
    up.writer = std::thread([this] { Write(server, up); });
    down.reader = std::thread([this] { Read(server, down, false); });
    down.writer = std::thread([this] { Write(client, down); });
  }

  void Read(int from, Pump& pump, bool fromClient) {
    std::string tail;  // the last bytes of the previous chunk, for a cut text across two
    char buffer[1 << 16];
    if (fromClient) {
      // TCP's handshake is a round trip before the client may send: its
      // first bytes leave that much later.
      std::this_thread::sleep_for(2 * std::chrono::microseconds(proxy.delay_.load()));
    }
    for (;;) {
      ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::string bytes(buffer, static_cast<std::size_t>(n));
      if (fromClient && !cut.text.empty()) {
        std::string seen = tail + bytes;
        if (seen.find(cut.text) != std::string::npos) {
          cut.text.clear();
          proxy.cuts_.fetch_add(1);
          if (cut.forward) {
            // Straight through: the server gets it, its answer is lost.
            WriteAll(server, bytes.data(), bytes.size());
          }
          ShutDown();
          break;
        }
        std::size_t keep = std::min(seen.size(), cut.text.size() - 1);
        tail = seen.substr(seen.size() - keep);
      }
      {
        std::lock_guard lock(pump.mutex);
        pump.chunks.push_back(
            {Clock::now() + std::chrono::microseconds(proxy.delay_.load()), std::move(bytes)});
      }
      pump.ready.notify_all();
    }
    {
      std::lock_guard lock(pump.mutex);
      pump.chunks.push_back({Clock::now() + std::chrono::microseconds(proxy.delay_.load()), {}});
    }
    pump.ready.notify_all();
    running.fetch_sub(1);
  }

  void Write(int to, Pump& pump) {
    for (;;) {
      Chunk chunk;
      {
        std::unique_lock lock(pump.mutex);
        pump.ready.wait(lock, [&] { return !pump.chunks.empty(); });
        Clock::time_point due = pump.chunks.front().due;
        // A chunk waits out its own delay; closing cuts the wait short.
        pump.ready.wait_until(lock, due, [&] { return closed.load(); });
        chunk = std::move(pump.chunks.front());
        pump.chunks.pop_front();
      }
      if (closed || chunk.bytes.empty() || !WriteAll(to, chunk.bytes.data(), chunk.bytes.size())) {
        break;
      }
    }
    // The reading side ended or failed: so does this direction.
    ::shutdown(to, SHUT_WR);
    if (closed) ::shutdown(to, SHUT_RDWR);
    running.fetch_sub(1);
  }
};

DelayProxy::DelayProxy(std::string host, std::uint16_t port, std::chrono::microseconds delay)
    : host_(std::move(host)), targetPort_(port), delay_(delay.count()) {}

DelayProxy::~DelayProxy() {
  stopping_ = true;
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  if (listener_ >= 0) ::close(listener_);
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  connections.clear();  // each joins its threads
}

void DelayProxy::SetCut(Cut cut) {
  std::lock_guard lock(mutex_);
  cut_ = std::move(cut);
}

std::uint16_t DelayProxy::Start() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw SystemError("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw SystemError("bind");
  }
  if (::listen(listener_, 64) != 0) throw SystemError("listen");
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return port_;
}

void DelayProxy::AcceptLoop() {
  while (!stopping_) {
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    accepted_.fetch_add(1);
    NoDelay(client);
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(targetPort_);
    if (server < 0 || ::inet_pton(AF_INET, host_.c_str(), &target.sin_addr) != 1 ||
        ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      if (server >= 0) ::close(server);
      ::close(client);
      continue;
    }
    NoDelay(server);
    std::vector<std::shared_ptr<Connection>> finished;
    std::lock_guard lock(mutex_);
    // Connections whose four threads have ended are joined and closed here.
    std::erase_if(connections_, [&](const std::shared_ptr<Connection>& c) {
      if (c->running.load() != 0) return false;
      finished.push_back(c);
      return true;
    });
    auto connection = std::make_shared<Connection>(*this, client, server, cut_);
    connection->Start();
    connections_.push_back(std::move(connection));
  }
}

}  // namespace delay_proxy
