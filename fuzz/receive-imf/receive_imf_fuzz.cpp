// Arbitrary mail through the whole incoming pipeline of one account: it must never crash,
// and a call that fails leaves a readable error. The mail is a message of a fresh
// Message-ID each time, so that duplicates do not hide the later steps.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <span>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "fuzz_account.hpp"
#include "receive/receive_imf.hpp"

namespace {

avelin::async::Runtime& runtime() {
  static avelin::async::Runtime* rt = [] {
    auto* r = new avelin::async::Runtime({.worker_threads = 1});
    r->start();
    return r;
  }();
  return *rt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint64_t serial = 0;
  auto& ctx = avelin::fuzz::account();
  std::string mid = "fuzz-" + std::to_string(++serial) + "@example.org";
  std::span<const uint8_t> raw(data, size);
  bool partial = size > 0 && data[0] == 'P';
  auto r = avelin::async::block_on(
      runtime(), avelin::receive_imf(ctx, mid, raw, size % 2 == 0,
                                     partial ? std::optional<uint32_t>(100000) : std::nullopt));
  if (!r) avelin::fuzz::check(!r.error().to_string().empty());
  avelin::fuzz::sweep_blobs(ctx);
  return 0;
}
