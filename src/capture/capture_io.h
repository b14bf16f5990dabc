// The one event-loop thread of the capture subsystem: the loopback capture servers and the
// probe pull loops' timers all run on a single Boost.Asio io_context served by one thread.
#pragma once
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

namespace velkor {

// An io_context with the thread that runs it. It keeps running while nothing is queued; the
// destructor stops it, joins the thread and drops every pending handler.
class IoThread {
 public:
  IoThread();
  ~IoThread();
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  boost::asio::io_context& context() { return io_; }

 private:
  boost::asio::io_context io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

// The process-wide loop, started on first use and ended at process exit.
boost::asio::io_context& capture_io();

}  // namespace velkor
