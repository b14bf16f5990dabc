// A TLS front for the loopback fake HTTP server: it listens on 127.0.0.1 with a fresh
// self-signed certificate for that address, completes the handshake and relays the bytes to a
// plain backend port. Clients trust it through the PEM file at ca_file().
#pragma once
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"
#include "support/test_support.h"

namespace velkor::testing {

class TlsFront {
 public:
  explicit TlsFront(std::uint16_t backend_port) : backend_port_(backend_port) {
    make_certificate();
    auto listener = listen_loopback(16, "tls front");
    listen_fd_ = listener.fd;
    port_ = listener.port;
    acceptor_ = std::thread([this] {
      accept_until(listen_fd_, stopping_, [this](int fd) {
        std::lock_guard lock(mu_);
        relays_.emplace_back([this, fd] { relay(fd); });
      });
    });
  }

  ~TlsFront() {
    stopping_ = true;
    acceptor_.join();
    std::vector<std::thread> relays;
    {
      std::lock_guard lock(mu_);
      relays = std::move(relays_);
    }
    for (auto& t : relays) t.join();
    ::close(listen_fd_);
    SSL_CTX_free(ctx_);
  }

  std::string url(std::string_view path = "/") const { return "https://127.0.0.1:" + std::to_string(port_) + std::string(path); }
  std::uint16_t port() const { return port_; }
  std::string ca_file() const { return (dir_.path() / "ca.pem").string(); }

 private:
  void make_certificate() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
    FILE* f = std::fopen(ca_file().c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
    X509_free(cert);
    EVP_PKEY_free(key);
  }

  void relay(int fd) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    int backend = -1;
    if (SSL_accept(ssl) == 1) {
      backend = connect_loopback(backend_port_);
      if (backend >= 0) pump(ssl, fd, backend);
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
    if (backend >= 0) ::close(backend);
    ::close(fd);
  }

  void pump(SSL* ssl, int fd, int backend) {
    char buf[16384];
    while (!stopping_) {
      pollfd p[2] = {{fd, POLLIN, 0}, {backend, POLLIN, 0}};
      if (SSL_pending(ssl) == 0 && ::poll(p, 2, 20) <= 0) continue;
      if (SSL_pending(ssl) > 0 || (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) return;
        if (::send(backend, buf, std::size_t(n), MSG_NOSIGNAL) != n) return;
      }
      if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::recv(backend, buf, sizeof buf, 0);
        if (n <= 0) return;
        if (SSL_write(ssl, buf, int(n)) != int(n)) return;
      }
    }
  }

  TempDir dir_;
  std::uint16_t backend_port_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> relays_;
};

}  // namespace velkor::testing
