// The providing side of the transfer: the account on offer behind a QR code, served to
// the one receiver that presents the offer's token.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "async/task.hpp"
#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "imex/transfer/transfer_stream.hpp"
#include "qr/qr.hpp"

namespace avelin {

class Context;
struct DropToken;

class TransferProvider {
 public:
  // Exports the database, binds the endpoint and starts serving; an error leaves nothing
  // taken (slot, I/O pause, export file).
  static async::Task<TransferProvider> prepare(Context& ctx,
                                               const TransferNet& net = default_transfer_net());
  TransferProvider(TransferProvider&&) noexcept = default;
  TransferProvider& operator=(TransferProvider&&) noexcept = default;
  ~TransferProvider();

  // The backup QR value: the token and the endpoint's address.
  Qr qr() const;
  // Until the offer has ended: success once a receiver took the backup, else an error (the
  // details come as ImexProgress events and log lines).
  async::Task<void> wait() const;

 private:
  TransferProvider() = default;
  TransferEndpointPtr endpoint_;
  NodeAddr node_addr_;
  std::string token_;
  async::TaskHandle<void> task_;
  std::shared_ptr<DropToken> drop_;
  std::shared_ptr<std::atomic<bool>> delivered_;
};

}  // namespace avelin
