// The JSON-RPC bridge in the running program, driven from its main window's page: a
// request through the command channel reaches the real core and its reply comes back on
// the page's channel; an account is created; a page that takes the channels again (a
// reload) gets the replies from then on, and the old channels none; the channel's refusals,
// and a page's serialising hook never sees a call's key.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json.hpp>

#include "support/program.hpp"

using namespace avelin::shell::testing;
namespace json = boost::json;

namespace {

const char* kHelpers = R"js(
  const inv = window.__avelin.invoke;
  const mk = () => { const msgs = []; const ch = new window.__avelin.Channel(m => msgs.push(m)); return { ch, msgs }; };
  const until = async (cond) => {
    for (let i = 0; i < 3000 && !cond(); i++) await new Promise(r => setTimeout(r, 20));
    if (!cond()) throw new Error('condition not met');
  };
  const rpc = (id, method, params) => inv('avelin_jsonrpc_request', { message: { jsonrpc: '2.0', id, method, params } });
)js";

TEST(ShellBridge, RequestsReachTheCoreAndRepliesTheCurrentPage) {
  auto f = Folders::make("bridge");
  Program p(f, {});
  ASSERT_TRUE(eventually([&] { return read_file(f.log_file()).find("ui_frontend_ready took") != std::string::npos || !p.running(); }));
  ASSERT_TRUE(p.running()) << p.err();
  json::value r = page_eval(f, std::string(kHelpers) + R"js(
    const a = mk(), ea = mk();
    await inv('set_main_window_channels', { events: ea.ch, jsonrpc: a.ch });
    const answered = await rpc(900001, 'get_system_info', []);
    await until(() => a.msgs.some(m => m.id === 900001));
    const info = a.msgs.find(m => m.id === 900001).result;
    await rpc(900002, 'add_account', []);
    await until(() => a.msgs.some(m => m.id === 900002));
    const account = a.msgs.find(m => m.id === 900002).result;
    const b = mk(), eb = mk();
    await inv('set_main_window_channels', { events: eb.ch, jsonrpc: b.ch });
    const before = a.msgs.length;
    await rpc(900003, 'get_all_account_ids', []);
    await until(() => b.msgs.some(m => m.id === 900003));
    let bad = null;
    try { await inv('avelin_jsonrpc_request', { message: 5 }); } catch (e) { bad = e; }
    return { answered, info, account, ids: b.msgs.find(m => m.id === 900003).result, leaked: a.msgs.length - before, bad };
  )js");
  const auto& o = r.as_object();
  EXPECT_TRUE(o.at("answered").is_null());
  ASSERT_TRUE(o.at("info").is_object()) << json::serialize(r);
  EXPECT_TRUE(o.at("info").as_object().contains("avelin_core_version") || o.at("info").as_object().size() > 3)
      << json::serialize(r);
  EXPECT_TRUE(o.at("account").is_number());
  // the welcome screen makes an account of its own when there is none; ours is the newest
  ASSERT_TRUE(o.at("ids").is_array()) << json::serialize(r);
  ASSERT_FALSE(o.at("ids").as_array().empty());
  EXPECT_EQ(o.at("ids").as_array().back(), o.at("account"));
  EXPECT_EQ(o.at("leaked"), json::value(0));
  EXPECT_EQ(o.at("bad"), json::value("invalid args `message` for command `avelin_jsonrpc_request`: data did not match "
                                     "any variant of untagged enum Message"));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0);
}

TEST(ShellBridge, CommandChannelRefusals) {
  auto f = Folders::make("refusals");
  Program p(f, {});
  ASSERT_TRUE(eventually([&] { return read_file(f.log_file()).find("ui_frontend_ready took") != std::string::npos || !p.running(); }));
  json::value r = page_eval(f, std::string(kHelpers) + R"js(
    const out = {};
    for (const [name, args] of [['greet', { name: 'x' }], ['debug_get_datastore_ids', {}], ['get_webxdc_updates', { lastKnownSerial: 0 }],
                                ['get_app_path', { name: 'Home' }], ['open_webxdc', { accountId: 1, messageId: 1, href: null }],
                                ['plugin:store|clear', {}], ['get_runtime_info', {}]]) {
      try { out[name] = { ok: await inv(name, args) }; } catch (e) { out[name] = { err: e }; }
    }
    // a page's hook on serialising sees the arguments of a call, never the call's key
    out.seen = [];
    Object.defineProperty(Object.prototype, 'toJSON', { configurable: true, value() { out.seen.push(Object.keys(this)); return this; } });
    try { out.hooked = { ok: await inv('get_runtime_info', { probe: 1 }) }; } catch (e) { out.hooked = { err: e }; }
    delete Object.prototype.toJSON;
    return out;
  )js");
  const auto& o = r.as_object();
  EXPECT_EQ(o.at("greet").at("err"), json::value("Command greet not allowed by ACL"));
  EXPECT_EQ(o.at("debug_get_datastore_ids").at("err"), json::value("Command debug_get_datastore_ids not found"));
  EXPECT_EQ(o.at("get_webxdc_updates").at("err"), json::value("Command get_webxdc_updates not allowed by ACL"));
  EXPECT_EQ(o.at("plugin:store|clear").at("err"), json::value("Command plugin:store|clear not allowed by ACL"));
  EXPECT_TRUE(std::string(o.at("get_app_path").at("err").as_string()).starts_with("invalid args `name` for command `get_app_path`"));
  EXPECT_TRUE(o.at("get_runtime_info").as_object().contains("ok"));
  EXPECT_TRUE(o.at("open_webxdc").as_object().contains("err"));
  EXPECT_TRUE(o.at("hooked").as_object().contains("ok")) << json::serialize(o.at("hooked"));
  // The interface's own requests may be serialised while the hook is on: they show their
  // arguments too. What must never show is the envelope that carries the key.
  bool probed = false;
  for (const auto& keys : o.at("seen").as_array()) {
    probed = probed || keys == json::parse(R"(["probe"])");
    for (const auto& k : keys.as_array()) EXPECT_NE(k, json::value("key")) << json::serialize(o.at("seen"));
  }
  EXPECT_TRUE(probed) << json::serialize(o.at("seen"));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0);
}

}  // namespace
