// Scanned texts of every form through check_qr on a test account.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "fuzz_account.hpp"
#include "qr/qr.hpp"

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
  auto& ctx = avelin::fuzz::account();
  std::string text(reinterpret_cast<const char*>(data), size);
  auto r = avelin::async::block_on(runtime(), avelin::check_qr(ctx, text));
  if (!r) avelin::fuzz::check(!r.error().to_string().empty());
  return 0;
}
