// The JSON-RPC endpoint over a pair of byte streams, one message per line: what test
// drivers and scripts speak to. No authentication: whoever holds the pipe is the user.
#pragma once

#include <cstdio>
#include <istream>
#include <memory>

#include "api/helpers.hpp"
#include "async/runtime.hpp"

namespace avelin::rpc {

// Reads messages from `in` until it ends, writes every reply as one line to `out`. At the
// end of the input the requests still running are cancelled and the replies already queued
// are written. Blocks the calling thread (not a runtime worker) until then; the input is read
// on a runtime worker, which answers there each request that does not wait.
void run_stdio_server(std::shared_ptr<api::RpcApi> api, async::Runtime& rt, std::istream& in, std::FILE* out);
// The same on descriptors (pipes, files, a terminal), read with read(2) and written with
// write(2): a request takes one system call each way, as it would in the simplest server.
void run_stdio_server(std::shared_ptr<api::RpcApi> api, async::Runtime& rt, int in_fd, int out_fd);

}  // namespace avelin::rpc
