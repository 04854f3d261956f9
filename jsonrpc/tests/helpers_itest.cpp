// The configure procedure of the API against the loopback Dovecot and Postfix: I/O runs
// after a success, and after a failure only while the account still has a transport.
#include <gtest/gtest.h>

#include "api/helpers.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "configure/test_support/loopback_discovery.hpp"
#include "configure/transports.hpp"
#include "context/context.hpp"
#include "mailserver/mailserver.hpp"
#include "scheduler/scheduler.hpp"
#include "test_support/https_server.hpp"
#include "test_support/test_context.hpp"

namespace avelin::api {
namespace {

// Runs the configure procedure against real local mail servers and watches whether the account's
// scheduler is started afterwards. Set-up serves discovery documents locally and creates a single
// account; the tests then pass JSON login records through the API's own reader into the procedure
// and block until it ends. The state of the account carries over from one call to the next within
// a test, which is what the order of the calls relies on.
class RpcConfigure : public mailserver::MailServerTest {
 protected:
  void SetUp() override {
    MailServerTest::SetUp();
    // A skip in the base set-up only returns from that function, so it has to be checked here
    // before the servers are used.
    if (IsSkipped()) return;
    rt.start();
    testing::start_loopback_discovery(server().ca_file.string(), server().hostname, docs);
    // The autoconfig document under the mail domain names the ports of the local servers, so a
    // login of just address and password is enough to find them.
    docs.put("/isp/v1.1/" + server().domain,
             testing::autoconfig_document(server().ports.imaps, server().ports.submission));
    auto accounts = Accounts::create_or_open(dir.path() / "accounts", true);
    ASSERT_TRUE(accounts) << accounts.error().to_string();
    api = std::make_unique<RpcApi>(std::move(*accounts));
    id = *api->accounts().add_account();
  }
  void TearDown() override {
    // `api` is still null when set-up was skipped. I/O is stopped while the runtime can still run
    // the coroutine.
    if (api) (void)async::block_on(rt, api->accounts().stop_io());
    testing::stop_loopback_discovery();
  }
  Result<void> configure(std::string_view json) {
    auto tape = parse_json(json);
    if (!tape) return std::unexpected(tape.error());
    JsonIn in(*tape);
    AV_TRY(auto param, EnteredLoginParam::deserialize_api(in));
    return async::block_on(rt, rpc_configure_body(*api, id, std::move(param)));
  }
  std::string login(const mailserver::User& user, std::string password) {
    return R"({"addr":")" + user.address + R"(","password":")" + password + R"("})";
  }
  Context& ctx() { return *api->accounts().get_account(id); }

  // Declared first and so destroyed last: the api and the document server go before the runtime.
  async::Runtime rt{{.worker_threads = 2}};
  testing::TempDir dir;
  testing::DocumentServer docs;
  std::unique_ptr<RpcApi> api;
  uint32_t id = 0;
};

TEST_F(RpcConfigure, FailureLeavesIoStoppedUntilATransportExists) {
  const auto& alice = server().user("alice");
  // Nothing was configured before, so this failure must leave the account without a transport and
  // its I/O stopped.
  auto wrong = configure(login(alice, "wrong-" + alice.password));
  ASSERT_FALSE(wrong);
  EXPECT_FALSE(*is_configured(ctx()));
  EXPECT_FALSE(ctx().scheduler().is_started());

  ASSERT_TRUE(configure(login(alice, alice.password)));
  EXPECT_TRUE(*is_configured(ctx()));
  EXPECT_TRUE(ctx().scheduler().is_started());

  // A failing change of a configured account still returns the error, and I/O runs again.
  auto again = configure(login(alice, "wrong-" + alice.password));
  ASSERT_FALSE(again);
  EXPECT_TRUE(*is_configured(ctx()));
  EXPECT_TRUE(ctx().scheduler().is_started());
}

TEST_F(RpcConfigure, UnknownAccountFailsBeforeAnyWork) {
  // With an empty login record the error still names the account, which shows that the lookup
  // comes before the record is examined.
  auto r = async::block_on(rt, rpc_configure_body(*api, id + 5, EnteredLoginParam{}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "account with id " + std::to_string(id + 5) + " not found");
}

}  // namespace
}  // namespace avelin::api
