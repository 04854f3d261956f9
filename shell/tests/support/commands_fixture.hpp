// Commands run as the dispatcher runs them, on a runtime of the tests' own, in a shell state
// without windows.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "commands/registry.hpp"
#include "state/shell_state.hpp"

namespace avelin::shell::testing {

struct CommandsTest : ::testing::Test {
  static async::Runtime& rt() {
    static async::Runtime r({.worker_threads = 2});
    return r;
  }
  void SetUp() override {
    rt().start();
    state.runtime = &rt();
  }
  CommandResult call(std::string name, boost::json::value args, std::string window = "main") {
    auto r = async::block_on(rt(), run_command(state, std::move(name), std::move(args), std::move(window)));
    EXPECT_TRUE(r);
    return r ? *r : CommandResult(std::unexpected(std::string("no result")));
  }
  ShellState state;
};

}  // namespace avelin::shell::testing
