// Pasting into the composer of the running program: text on the clipboard goes into the text,
// also by the Edit menu into a composer left alone (whose caret rests, read-only); a picture on
// the clipboard becomes the draft's image. The program's engine hands the page's paste event
// neither the picture nor any type, so the picture is the host's to read.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/json.hpp>

#include "mailserver/mailserver.hpp"
#include "support/mail_login.hpp"
#include "support/program.hpp"
#include "support/windows.hpp"

using namespace avelin::shell::testing;
namespace json = boost::json;

namespace {

// Script that sets a text area's value fires no input event, so clear sends one itself. It calls
// the prototype's setter, which passes over any value property defined on the element. The
// elements are looked up at each call, so a re-rendered composer is still found.
const std::string kPasteHelpers = std::string(kPageUntil) + R"js(
  const input = () => document.getElementById('composer-textarea');
  const attachment = () => document.querySelector('[data-testid="composer-attachment"]');
  const host = (cmd, args) => globalThis.__avelin.invoke(cmd, args);
  // emptied as typing would, so that the page's state follows
  const clear = () => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(input(), '');
    input().dispatchEvent(new Event('input', { bubbles: true }));
  };
)js";

// Gives these tests a suite name of their own; the mail server comes from the base class.
class ComposerPasteDesktop : public avelin::mailserver::MailServerTest {};

// The three pastes share one composer and one clipboard, so their order matters: each text paste
// is cleared away before the next, and the picture has to arrive in an empty input.
TEST_F(ComposerPasteDesktop, TextIsPastedAlsoFromTheMenuAndAPictureBecomesTheDraftsImage) {
  auto& s = server();
  // The process id keeps the user names of two test processes apart.
  auto user = s.add_user("paste" + std::to_string(::getpid()));
  ASSERT_TRUE(user);
  auto f = Folders::make("composer-paste");
  // The program gets the test server's CA file through the environment, so it has to be set at the
  // start.
  Program p(f, {}, {{"SSL_CERT_FILE", s.ca_file.string()}});
  // The extra script creates the chat with contact 1, which the chat list shows as Saved Messages.
  ASSERT_NO_FATAL_FAILURE(set_up_mail_account(f, p, s, *user, "await rpc('create_chat_by_contact_id', [acc, 1]);"));

  auto at = page_step(f, "find the chat", kPasteHelpers + R"js(
    const item = () => [...document.querySelectorAll('[data-testid="chat-list-item"], .chat-list-item')]
      .find(e => e.textContent.includes('Saved Messages'));
    await until(() => item(), () => document.body.innerText.slice(0, 300));
    return centre(item());
  )js", "return document.body.innerText.slice(0, 300)");
  view_click(f, "main", int(at.at(0).to_number<int64_t>()), int(at.at(1).to_number<int64_t>()));

  // The text goes in through the host's command, not a copy in the page, and the input is focused
  // before the key press so that the paste lands there.
  page_step(f, "text on the clipboard", kPasteHelpers + R"js(
    await until(() => input());
    await host('plugin:clipboard-manager|write_text', { text: 'pasted words' });
    input().focus();
    return true;
  )js", "return document.body.innerText.slice(0, 300)");
  // The last argument holds Ctrl down.
  view_key(f, "main", "v", true);
  // The whole value is compared, so words left over from this paste would make the menu's check
  // fail; hence the clear.
  page_step(f, "the text pasted", kPasteHelpers + R"js(
    await until(() => input().value === 'pasted words', () => input().value);
    if (attachment()) throw new Error('text became an attachment');
    clear();
    return true;
  )js", "return document.body.innerText.slice(0, 300)");

  // The composer left alone rests its caret (read-only); the Edit menu's Paste takes no key
  // or pointer press of the page.
  page_step(f, "a rested composer", kPasteHelpers + R"js(
    await host('plugin:clipboard-manager|write_text', { text: 'from the menu' });
    input().focus();
    await until(() => input().readOnly);
    return true;
  )js", "return document.body.innerText.slice(0, 300)");
  // The step before waited for readOnly, so the menu's paste meets a composer whose caret already
  // rests.
  auto pasted = control(f, json::object{{"op", "menu_activate"}, {"window", "main"}, {"path", "Edit/Paste"}});
  ASSERT_TRUE(pasted.as_object().contains("ok")) << json::serialize(pasted);
  page_step(f, "the menu's paste", kPasteHelpers + R"js(
    await until(() => input().value === 'from the menu', () => input().value);
    clear();
    return true;
  )js", "return document.body.innerText.slice(0, 300)");

  // The regular expression cuts the data URL down to its base64 part, since the temp file command
  // takes only the content. The file is removed before the key press, so the paste can't depend on
  // it.
  page_step(f, "a picture on the clipboard", kPasteHelpers + R"js(
    const canvas = document.createElement('canvas');
    canvas.width = 40;
    canvas.height = 30;
    const g = canvas.getContext('2d');
    g.fillStyle = '#c03';
    g.fillRect(0, 0, 40, 30);
    const base64 = canvas.toDataURL('image/png').replace(/^data:[^,]*,/, '');
    const path = await host('write_temp_file_from_base64', { name: 'clip.png', content: base64 });
    await host('copy_image_to_clipboard', { path });
    await host('remove_temp_file', { path });
    input().focus();
    return true;
  )js", "return document.body.innerText.slice(0, 300)");
  view_key(f, "main", "v", true);
  // Creating the chat again serves to get its id. The draft is asked for up to 150 times, 200 ms
  // apart, which is about 30 seconds, and the loop ends as soon as a viewType appears.
  auto draft = page_step(f, "the picture attached", kPageRpc + kPasteHelpers + R"js(
    await until(() => attachment(), () => document.body.innerText.slice(0, 300));
    if (input().value !== '') throw new Error('text pasted with the picture: ' + input().value);
    const acc = (await rpc('get_all_account_ids', []))[0];
    const chat = await rpc('create_chat_by_contact_id', [acc, 1]);
    // the composer stores its draft a moment after showing it
    let d = null;
    for (let i = 0; i < 150 && !d?.viewType; i++) {
      if (i > 0) await new Promise(r => setTimeout(r, 200));
      d = await rpc('get_draft', [acc, chat]);
    }
    return { viewType: d?.viewType ?? null, fileName: d?.fileName ?? null };
  )js", "return document.body.innerText.slice(0, 300)");
  // If no draft was stored in time, viewType is null and this fails with the draft printed.
  EXPECT_EQ(draft.at("viewType"), "Image") << json::serialize(draft);
  // The temp file was called clip.png, so this name shows that the attachment did not take its
  // name from there.
  EXPECT_EQ(draft.at("fileName"), "file.png") << json::serialize(draft);
  EXPECT_FALSE(screenshot("composer-pasted-picture-light").empty());
  EXPECT_FALSE(screenshot_dark(f, "composer-pasted-picture-dark").empty());
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
}

}  // namespace
