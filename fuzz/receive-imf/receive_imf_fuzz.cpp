// Arbitrary mail through the whole incoming pipeline of one account: it must never crash,
// and a call that fails leaves a readable error. The mail is a message of a fresh
// Message-ID each time, so that duplicates do not hide the later steps.
#include <stdlib.h>

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "receive/receive_imf.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

avelin::async::Runtime& runtime() {
  static avelin::async::Runtime* rt = [] {
    auto* r = new avelin::async::Runtime({.worker_threads = 1});
    r->start();
    return r;
  }();
  return *rt;
}

avelin::Context& context() {
  static avelin::ContextRef ctx = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "avfuzz-XXXXXX").string();
    check(mkdtemp(dir.data()) != nullptr);
    auto c = avelin::Context::new_opened(std::filesystem::path(dir) / "db.sqlite", 1, {}, {});
    check(c.has_value());
    check((*c)->set_config(avelin::Config::ConfiguredAddr, "me@example.org").has_value());
    auto email = avelin::EmailAddress::parse("me@example.org");
    auto pair = avelin::build_new_keypair(*email, 1700000000);
    check(pair && avelin::save_self_keypair(**c, *pair).has_value());
    return *c;
  }();
  return *ctx;
}

// Attachments land in the blob folder; keep it from filling the disk.
void sweep_blobs(avelin::Context& ctx) {
  static unsigned runs = 0;
  if (++runs % 500) return;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(ctx.get_blobdir(), ec))
    std::filesystem::remove_all(e.path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint64_t serial = 0;
  auto& ctx = context();
  std::string mid = "fuzz-" + std::to_string(++serial) + "@example.org";
  std::span<const uint8_t> raw(data, size);
  bool partial = size > 0 && data[0] == 'P';
  auto r = avelin::async::block_on(
      runtime(), avelin::receive_imf(ctx, mid, raw, size % 2 == 0,
                                     partial ? std::optional<uint32_t>(100000) : std::nullopt));
  if (!r) check(!r.error().to_string().empty());
  sweep_blobs(ctx);
  return 0;
}
