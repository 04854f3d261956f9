// One configured account behind the API, in a temporary folder with a runtime of its own,
// for the API's benchmarks: requests go through the dispatcher as the server hands them on.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "api/dispatch.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "bench_account.hpp"
#include "context/context.hpp"

namespace avelin::bench {

struct ApiAccount {
  TempDir dir;
  // Two workers: with one, every SQL statement of a request would leave no worker free and
  // make the runtime start an extra thread for the time of it (a server has one per core).
  async::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<api::RpcApi> api;
  ContextRef ctx;  // account 1, me@example.org

  explicit ApiAccount(const std::filesystem::path& base = std::filesystem::temp_directory_path()) : dir(base) {
    rt.start();
    auto accounts = Accounts::create_or_open(dir.path / "accounts", true);
    if (!accounts) std::abort();
    api = std::make_shared<api::RpcApi>(std::move(*accounts));
    request("add_account", "[]");
    ctx = api->accounts().get_account(1);
    if (!ctx->set_config(Config::ConfiguredAddr, std::string("me@example.org"))) std::abort();
  }

  // The answer to a request that must succeed.
  api::Outcome request(const std::string& method, const std::string& params) {
    auto r = async::block_on(rt, [](std::shared_ptr<api::RpcApi> a, std::string m,
                                    std::string p) -> async::Task<api::Outcome> {
      co_return co_await api::dispatch_request(*a, std::move(m), std::move(p));
    }(api, method, params));
    if (!r || !*r) std::abort();
    return std::move(*r);
  }
};

}  // namespace avelin::bench
