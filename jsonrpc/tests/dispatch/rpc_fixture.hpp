// An API object over a fresh accounts folder, with a runtime to run requests on.
#pragma once

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "api/dispatch.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "framing/endpoint.hpp"

namespace avelin::testing {

struct RpcFixture : ::testing::Test {
  RpcFixture() {
    dir = std::filesystem::temp_directory_path() /
          ("avelin-rpc-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::remove_all(dir);
    auto accounts = Accounts::create_or_open(dir, true);
    EXPECT_TRUE(accounts) << accounts.error().to_string();
    api = std::make_shared<api::RpcApi>(std::move(*accounts));
    rt.start();
  }
  ~RpcFixture() override {
    rt.stop();
    api.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  static int& counter() {
    static int n = 0;
    return n;
  }

  // Runs one request to its end; params as JSON text, "" for none.
  api::Outcome call(std::string method, std::string params = "") {
    auto r = async::block_on(rt, [](std::shared_ptr<api::RpcApi> a, std::string m,
                                    std::string p) -> async::Task<api::Outcome> {
      co_return co_await api::dispatch_request(*a, std::move(m), std::move(p));
    }(api, std::move(method), std::move(params)));
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? std::move(*r) : api::Outcome(std::unexpected(api::RpcError{0, "task failed"}));
  }
  // The result, failing the test on an error.
  boost::json::value ok(std::string method, std::string params = "") {
    auto o = call(method, params);
    EXPECT_TRUE(o) << method << ": " << o.error().message;
    return o ? std::move(*o) : boost::json::value();
  }

  std::filesystem::path dir;
  async::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<api::RpcApi> api;
};

}  // namespace avelin::testing
