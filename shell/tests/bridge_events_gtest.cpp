// Core events through the running program's bridge, driven from its main window's page: with
// two accounts on the loopback mail servers a message one sends reaches the page as the
// other's event; after a reload the new page gets the next event, the old page's waiting
// request for one having been cancelled.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/json.hpp>

#include "mailserver/mailserver.hpp"
#include "support/mail_login.hpp"
#include "support/program.hpp"

using namespace avelin::shell::testing;
namespace json = boost::json;

namespace {

// window.__t: channels of the test's own (as a page takes them when it loads), requests
// answered by promise, and the ids of every answer the page got. `base` keeps the ids of
// one page apart from another's.
std::string helpers(int base) {
  return "const base = " + std::to_string(base) + R"js(;
    if (!window.__t) {
      const waiting = new Map();
      const seen = [];
      const replies = [];
      const jsonrpc = new window.__avelin.Channel(m => {
        seen.push(m.id);
        replies.push(m);
        const w = waiting.get(m.id);
        if (w) { waiting.delete(m.id); w(m); }
      });
      await window.__avelin.invoke('set_main_window_channels', { events: new window.__avelin.Channel(() => {}), jsonrpc });
      const send = (id, method, params) => new Promise((resolve, reject) => {
        waiting.set(id, m => (m.error ? reject(new Error(method + ': ' + JSON.stringify(m.error))) : resolve(m.result)));
        window.__avelin.invoke('avelin_jsonrpc_request', { message: { jsonrpc: '2.0', id, method, params } }).catch(reject);
      });
      let n = 0;
      const call = (method, params) => send(base + ++n, method, params);
      // Pulls events as the interface does until one is wanted.
      const until = async want => { for (;;) { const e = await call('get_next_event', []); if (want(e)) return e; } };
      window.__t = { call, send, until, seen, replies };
    }
    const { call, send, until, seen, replies } = window.__t;
  )js";
}

json::value eval(const Folders& f, int base, const std::string& body) { return page_eval(f, helpers(base) + body); }

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ShellBridgeMail : public avelin::mailserver::MailServerTest {};

TEST_F(ShellBridgeMail, AMessageReachesThePageAsTheOtherAccountsEvent) {
  auto& s = server();
  // Users no earlier run made.
  static int runs = 0;
  const std::string run = std::to_string(::getpid()) + "-" + std::to_string(++runs);
  auto alice = s.add_user("shell-a" + run);
  auto bob = s.add_user("shell-b" + run);
  ASSERT_TRUE(alice && bob);
  auto f = Folders::make("bridge-mail");
  Program p(f, {}, {{"SSL_CERT_FILE", s.ca_file.string()}});
  ASSERT_TRUE(frontend_ready(f, p)) << p.err();
  auto login = [&](const avelin::mailserver::User& u) { return transport_login(s, u); };
  // One step a request to the page, each short: the control socket bounds its wait.
  auto account = [&](const avelin::mailserver::User& u) {
    return json::serialize(eval(f, 910000, "const acc = await call('add_account', []);\n"
                                           "await call('add_transport', [acc, " + login(u) + "]);\n"
                                           "return acc;"));
  };
  const std::string a = account(*alice), b = account(*bob);
  ASSERT_TRUE(a != "null" && b != "null") << a << " " << b;
  // connected and idle: mail sent from now on is new to both
  ASSERT_EQ(eval(f, 910000, "const idle = async id => (await call('get_connectivity', [id])) >= 4000;\n"
                            "while (!((await idle(" + a + ")) && (await idle(" + b + ")))) await call('get_next_event', []);\n"
                            "return true;"),
            json::value(true));
  json::value got = eval(f, 910000, R"js(
    const a = )js" + a + ", b = " + b + R"js(;
    const contact = await call('create_contact', [a, )js" + json::serialize(json::value(bob->address)) + R"js(, null]);
    const chat = await call('create_chat_by_contact_id', [a, contact]);
    await call('misc_send_text_message', [a, chat, 'Hello from the other account']);
    const e = await until(e => e.contextId === b && e.event.kind === 'IncomingMsg');
    const msg = await call('get_message', [b, e.event.msgId]);
    return { text: msg.text, from: msg.sender.address };
  )js");
  EXPECT_EQ(got.at("text"), json::value("Hello from the other account")) << json::serialize(got);
  EXPECT_EQ(got.at("from"), json::value(alice->address)) << json::serialize(got);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
}

TEST(ShellBridgeEvents, AfterAReloadTheNewPageGetsTheNextEvent) {
  auto f = Folders::make("bridge-reload");
  Program p(f, {});
  ASSERT_TRUE(frontend_ready(f, p)) << p.err();
  // The old page: every event so far taken (up to one of its own making), then a request
  // for the next one that waits.
  json::value account = eval(f, 920000, R"js(
    const acc = await call('add_account', []);
    const mark = await call('add_device_message', [acc, 'before-reload', { text: 'before the reload' }]);
    await until(e => e.contextId === acc && e.event.msgId === mark);
    send(929999, 'get_next_event', []);
    return acc;
  )js");
  ASSERT_TRUE(account.is_number()) << json::serialize(account);
  ASSERT_TRUE(control(f, json::object{{"op", "reload"}}).as_object().contains("ok"));
  ASSERT_TRUE(eventually([&] { return count(read_file(f.log_file()), "ui_frontend_ready took") >= 2 || !p.running(); }));
  ASSERT_TRUE(p.running()) << p.err();
  // The new page: the first of two events goes to it, not to the old page's request. Every
  // reply now comes to this page's channel, also those of the interface's own event loop,
  // which may hold a request that takes one of the two: they are looked for among all
  // replies, and a further message after each event taken keeps events coming meanwhile.
  json::value got = eval(f, 930000, "const acc = " + json::serialize(account) + R"js(;
    const first = await call('add_device_message', [acc, 'after-reload-1', { text: 'one' }]);
    const second = await call('add_device_message', [acc, 'after-reload-2', { text: 'two' }]);
    const reached = id => replies.some(m => m.result && m.result.contextId === acc && m.result.event && m.result.event.msgId === id);
    const both = () => reached(first) && reached(second);
    for (let k = 0; k < 50 && !both(); ++k) {
      await call('get_next_event', []);
      if (!both()) await call('add_device_message', [acc, 'after-reload-more-' + k, { text: 'more' }]);
    }
    return { first: reached(first), second: reached(second), oldAnswered: seen.includes(929999) };
  )js");
  EXPECT_EQ(got.at("first"), json::value(true)) << json::serialize(got);
  EXPECT_EQ(got.at("second"), json::value(true)) << json::serialize(got);
  EXPECT_EQ(got.at("oldAnswered"), json::value(false)) << json::serialize(got);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
}

}  // namespace
