// Helpers the fuzz targets of the core share.
#pragma once

#include <filesystem>
#include <string>

#include "async/runtime.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "stock_str/stock_str.hpp"
#include "fuzz_check.hpp"

namespace avelin::fuzz {

// One account for the whole run, in a fresh temporary folder, with a configured address and
// its own key.
inline Context& account() {
  static ContextRef ctx = [] {
    static RunFolder dir("avfuzz");
    auto c = Context::new_opened(dir.path / "db.sqlite", 1, {}, {});
    check(c.has_value());
    check((*c)->set_config(Config::ConfiguredAddr, "me@example.org").has_value());
    auto email = EmailAddress::parse("me@example.org");
    auto pair = build_new_keypair(*email, 1700000000);
    check(pair && save_self_keypair(**c, *pair).has_value());
    return *c;
  }();
  return *ctx;
}

// One runtime with a single worker for the targets that await the core, started once and
// kept for the whole run.
inline async::Runtime& runtime() {
  static async::Runtime* rt = [] {
    auto* r = new async::Runtime({.worker_threads = 1});
    r->start();
    return r;
  }();
  return *rt;
}

// Attachments land in the blob folder; keep it from filling the disk.
inline void sweep_blobs(const Context& ctx) {
  static unsigned runs = 0;
  if (++runs % 500) return;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(ctx.get_blobdir(), ec))
    std::filesystem::remove_all(e.path(), ec);
}

}  // namespace avelin::fuzz
