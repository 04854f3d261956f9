// Network namespaces for the endpoint tests that need separate networks: a shell command,
// a child process inside a namespace, and an I/O loop in that child.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <string>

namespace avelin::p2p::netns {

inline bool sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Runs `body` in a child process inside namespace `ns`; the child's exit code is the result.
template <class F>
pid_t in_namespace(const std::string& ns, F body) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY);
  if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) _exit(90);
  _exit(body());
}

// Runs the coroutine that `make(executor, rc)` gives to its end; `rc` is the result.
template <class F>
int run_io(F make) {
  boost::asio::io_context io;
  int rc = 99;
  boost::asio::co_spawn(io, make(io.get_executor(), rc), boost::asio::detached);
  io.run();
  return rc;
}

}  // namespace avelin::p2p::netns
