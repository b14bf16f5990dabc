#include "capture/capture_io.h"

#include <cstdio>
#include <exception>

namespace velkor {

IoThread::IoThread() : work_(boost::asio::make_work_guard(io_)) {
  thread_ = std::thread([this] {
    // A handler that throws must not end the loop that every capture shares.
    for (;;) {
      try {
        io_.run();
        return;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[velkor] capture loop: %s\n", e.what());
      }
    }
  });
}

IoThread::~IoThread() {
  work_.reset();
  io_.stop();
  thread_.join();
}

boost::asio::io_context& capture_io() {
  static IoThread loop;
  return loop.context();
}

}  // namespace velkor
