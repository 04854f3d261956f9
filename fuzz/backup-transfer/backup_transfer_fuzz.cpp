// What a providing device sends to a receiver, as the receiver reads it: the size, the
// archive and whatever follows, from a peer that may send anything or end at any byte.
// The reception must never crash and must give the account's ongoing-process slot back.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "async/task.hpp"
#include "fuzz_account.hpp"
#include "imex/transfer/receiver.hpp"

namespace {

using avelin::async::Task;

// The provider's bytes in small pieces; what the receiver writes is taken and dropped.
class ScriptedStream final : public avelin::TransferStream {
 public:
  explicit ScriptedStream(std::span<const uint8_t> in) : in_(in) {}
  Task<void> write_all(std::span<const uint8_t>) override { co_return avelin::ok(); }
  Task<void> read_exact(std::span<uint8_t> buf) override {
    if (in_.size() - pos_ < buf.size()) co_return avelin::fail("stream ended early");
    std::memcpy(buf.data(), in_.data() + pos_, buf.size());
    pos_ += buf.size();
    co_return avelin::ok();
  }
  Task<size_t> read_some(std::span<uint8_t> buf) override {
    size_t n = std::min({buf.size(), in_.size() - pos_, size_t{1500}});
    if (n) std::memcpy(buf.data(), in_.data() + pos_, n);
    pos_ += n;
    co_return n;
  }
  Task<void> finish() override { co_return avelin::ok(); }
  Task<void> stopped() override { co_return avelin::ok(); }
  boost::asio::awaitable<void> close() override { co_return; }

 private:
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
};

class ScriptedEndpoint final : public avelin::TransferEndpoint {
 public:
  explicit ScriptedEndpoint(avelin::TransferStreamPtr s) : stream_(std::move(s)) {}
  avelin::NodeAddr node_addr() const override { return {}; }
  boost::asio::awaitable<std::optional<avelin::Result<avelin::TransferStreamPtr>>> accept() override {
    co_return std::nullopt;
  }
  Task<avelin::TransferStreamPtr> connect(const avelin::NodeAddr&) override { co_return stream_; }
  boost::asio::awaitable<void> close() override { co_return; }

 private:
  avelin::TransferStreamPtr stream_;
};

Task<avelin::TransferEndpointPtr> bind_scripted(avelin::TransferStreamPtr stream) {
  co_return std::make_shared<ScriptedEndpoint>(std::move(stream));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& ctx = avelin::fuzz::account();
  auto stream = std::make_shared<ScriptedStream>(std::span<const uint8_t>(data, size));
  avelin::TransferNet net{[stream](bool, std::optional<std::string>) { return bind_scripted(stream); }};
  avelin::Qr qr;
  qr.kind = avelin::QrKind::Backup2;
  qr.auth_token = "fuzzfuzzfuzzfuzzfuzzfuzz";
  auto r = avelin::async::block_on(avelin::fuzz::runtime(), avelin::receive_backup(ctx, qr, net));
  if (!r) avelin::fuzz::check(!r.error().to_string().empty());
  // The slot is free again.
  auto slot = ctx.alloc_ongoing();
  avelin::fuzz::check(slot.has_value());
  ctx.free_ongoing();
  avelin::fuzz::sweep_blobs(ctx);
  return 0;
}
