// A transfer transport over TCP on loopback for tests: endpoints reached by their direct
// address, streams with the usual inactivity limit. The provider's side can be told to
// misbehave.
#pragma once

#include <chrono>

#include "imex/transfer/transfer_stream.hpp"

namespace avelin::testing {

struct LoopbackNetOptions {
  // Inactivity limit of every read and write.
  std::chrono::milliseconds io_limit{60'000};
};

TransferNet loopback_transfer_net(LoopbackNetOptions options = {});

// A raw connection to an endpoint's first direct address, for tests that act as a broken
// or hostile receiver.
async::Task<TransferStreamPtr> loopback_connect(const NodeAddr& addr,
                                                std::chrono::milliseconds io_limit = std::chrono::seconds(60));

}  // namespace avelin::testing
