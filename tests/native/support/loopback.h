// Loopback sockets for the test servers: a listening socket on 127.0.0.1 with a system-chosen
// port, the poll-and-accept loop that hands each connection on, and a connection to a port.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace velkor::testing {

inline sockaddr_in loopback_address(std::uint16_t port = 0) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

inline std::uint16_t local_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

struct LoopbackListener {
  int fd = -1;
  std::uint16_t port = 0;
};

// Listens on 127.0.0.1; throws "<who>: cannot listen" when it cannot.
inline LoopbackListener listen_loopback(int backlog, const std::string& who) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = loopback_address();
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0)
    throw std::runtime_error(who + ": cannot listen");
  return {fd, local_port(fd)};
}

// Accepts connections until `stopping`, checking it every 20 ms; `take(fd)` owns each one.
template <class Take>
void accept_until(int listen_fd, const std::atomic<bool>& stopping, Take take) {
  while (!stopping) {
    pollfd p{listen_fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    take(fd);
  }
}

// A socket connected to 127.0.0.1:port, or -1 when nothing answers there.
inline int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback_address(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  ::close(fd);
  return -1;
}

// A loopback port on which nothing listens (bound, then released).
inline std::uint16_t unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopback_address();
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  std::uint16_t port = local_port(fd);
  ::close(fd);
  return port;
}

}  // namespace velkor::testing
