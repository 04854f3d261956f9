// A message sent from the composer with an attachment, and then a line of text, in the running
// program, at the end of a chat: the list follows each to the new end. In the engine of the
// program two things held it back: the composer, measuring its emptied text from one row, laid
// the list out once with a taller area, whose clamp left the list short of its end; and the
// refresh of the chat that comes with the sending stopped the smooth scroll to the new message
// half way.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <fstream>

#include "mailserver/mailserver.hpp"
#include "support/mail_login.hpp"
#include "support/program.hpp"
#include "support/windows.hpp"

using namespace avelin::shell::testing;
namespace json = boost::json;

namespace {

const std::string kChatEndHelpers = std::string(kPageUntil) + R"js(
  const list = () => document.getElementById('message-list');
  const gap = () => list().scrollHeight - list().scrollTop - list().clientHeight;
  const seen = () => JSON.stringify([list()?.scrollTop, list()?.scrollHeight, list()?.clientHeight]);
  const savedRow = () => [...document.querySelectorAll('[data-testid="chat-list-item"], .chat-list-item')]
    .find(e => e.textContent.includes('Saved Messages'));
)js";

void click_chat_end_point(const Folders& f, const json::value& at) {
  view_click(f, "main", int(at.at(0).to_number<int64_t>()), int(at.at(1).to_number<int64_t>()));
}

class ChatEndDesktop : public avelin::mailserver::MailServerTest {};

TEST_F(ChatEndDesktop, MessagesSentAtTheEndAreFollowedToTheNewEnd) {
  auto& s = server();
  auto user = s.add_user("chat-end" + std::to_string(::getpid()));
  ASSERT_TRUE(user);
  auto f = Folders::make("chat-end");
  const auto attachment = f.root / "notes.txt";
  std::ofstream(attachment) << "the notes\n";
  Program p(f, {}, {{"SSL_CERT_FILE", s.ca_file.string()}});
  // Saved Messages, longer than the view, with a draft that holds a file
  ASSERT_NO_FATAL_FAILURE(set_up_mail_account(
      f, p, s, *user,
      "const chat = await rpc('create_chat_by_contact_id', [acc, 1]);\n"
      "for (let i = 0; i < 20; i++) await rpc('misc_send_text_message', [acc, chat, 'note ' + i]);\n"
      "await rpc('misc_set_draft', [acc, chat, 'a caption', " + json::serialize(json::string(attachment.string())) +
          ", 'notes.txt', null, 'File']);"));

  click_chat_end_point(f, page_step(f, "find the chat", kChatEndHelpers + R"js(
    await until(() => savedRow(), () => document.body.innerText.slice(0, 300));
    return centre(savedRow());
  )js", "return document.body.innerText.slice(0, 300)"));
  click_chat_end_point(f, page_step(f, "open the chat with its draft", kChatEndHelpers + R"js(
    const send = () => document.querySelector('[data-testid="send-button"]');
    await until(() => list() && document.querySelector('[data-testid="composer-attachment"]') && send() &&
                      document.getElementById('composer-textarea')?.value === 'a caption' && gap() <= 1, seen);
    await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
    return centre(send());
  )js", "return document.body.innerText.slice(0, 300)"));
  page_step(f, "follow the sent message", kChatEndHelpers + R"js(
    const last = () => [...list().querySelectorAll('ol > li')].pop();
    await until(() => last()?.textContent.includes('a caption') && !document.querySelector('[data-testid="composer-attachment"]'), seen);
    // the new end reached
    await until(() => gap() <= 1, seen);
    return true;
  )js", "return document.body.innerText.slice(0, 300)");
  EXPECT_FALSE(screenshot("chat-end-after-sending").empty());

  // A line typed and sent with Ctrl+Enter: the emptied input, measured again from one row, left
  // the list 12 px short of its end, and the new message was not followed.
  page_step(f, "focus the input", kChatEndHelpers + R"js(
    const input = () => document.getElementById('composer-textarea');
    await until(() => input() && !input().disabled && gap() <= 1, seen);
    input().focus();
    await until(() => document.activeElement === input(), seen);
    return true;
  )js", "return document.body.innerText.slice(0, 300)");
  for (const char* key : {"o", "k", "space", "t", "h", "e", "n"}) view_key(f, "main", key);
  page_step(f, "the line typed", kChatEndHelpers + R"js(
    await until(() => document.getElementById('composer-textarea').value === 'ok then', seen);
    return true;
  )js", "return document.getElementById('composer-textarea')?.value ?? ''");
  view_key(f, "main", "Return", true);
  page_step(f, "follow the sent line", kChatEndHelpers + R"js(
    const last = () => [...list().querySelectorAll('ol > li')].pop();
    await until(() => last()?.textContent.includes('ok then') && gap() <= 1, seen);
    return true;
  )js", "return document.body.innerText.slice(0, 300)");
  page_step(f, "the chat's row shows the line", kChatEndHelpers + R"js(
    await until(() => savedRow()?.textContent.includes('ok then'), () => savedRow()?.textContent ?? '');
    return true;
  )js", "return document.body.innerText.slice(0, 300)");
  EXPECT_FALSE(screenshot("chat-end-after-sending-a-line").empty());
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
}

}  // namespace
