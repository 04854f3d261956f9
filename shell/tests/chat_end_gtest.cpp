// A message sent from the composer with an attachment, in the running program, at the end of a
// chat: the list follows it to the new end. In the engine of the program two things held it
// back: the composer, measuring its emptied text from one row, lays the list out once with a
// taller area, whose clamp left the list short of its end; and the refresh of the chat that
// comes with the sending stopped the smooth scroll to the new message half way.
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
)js";

void click_chat_end_point(const Folders& f, const json::value& at) {
  view_click(f, "main", int(at.at(0).to_number<int64_t>()), int(at.at(1).to_number<int64_t>()));
}

class ChatEndDesktop : public avelin::mailserver::MailServerTest {};

TEST_F(ChatEndDesktop, AMessageSentWithAnAttachmentIsFollowedToTheEnd) {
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
    const item = () => [...document.querySelectorAll('[data-testid="chat-list-item"], .chat-list-item')]
      .find(e => e.textContent.includes('Saved Messages'));
    await until(() => item(), () => document.body.innerText.slice(0, 300));
    return centre(item());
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
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
}

}  // namespace
