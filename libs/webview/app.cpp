/*
 * Runs the GTK application, its windows and the WebKit views in them, and carries calls between
 * pages and native code. The App holds its windows strongly and the views weakly, under one mutex,
 * while a window owns its views. A page's call goes from on_script_message through App::dispatch
 * to a handler, whose Reply carries the answer back; Channel::send goes the other way, through a
 * queue that drain_sends empties. Work on widgets is mostly posted to the GTK thread, where the
 * native pointer is tested again, because a destroyed widget leaves it null.
 */
#include <boost/json/serialize.hpp>
#include <cstdint>
#include <cstring>

#include "async/wait_check.hpp"
#include "base/bytes8.hpp"
#include "base/log.hpp"
#include "webview/internal.hpp"

namespace avelin::webview {

namespace json = boost::json;

namespace {

// Signal handlers get a widget and no App, so they reach it through this pointer. The App's
// constructor sets it and its destructor clears it.
App* g_app = nullptr;
// Also written out in the signal name "script-message-with-reply-received::avelin" in add_view;
// the two must stay the same, or messages arrive without a handler.
constexpr const char* kHandlerName = "avelin";
// The name under which add_view stores a view's label on its widget, for view_of to read back.
constexpr const char* kLabelKey = "avelin-view-label";

// The script holds the placeholder __KEY__, which add_view replaces with the view's own key before
// injecting it.
const std::string kBootstrap =
#include "webview/bootstrap.js.inc"
    ;

std::string scheme_of(const char* uri) {
  if (!uri) return {};
  char* s = g_uri_parse_scheme(uri);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

}  // namespace

// ---- replies -------------------------------------------------------------------------

struct Reply::State {
  WebKitScriptMessageReply* reply = nullptr;  // null for calls made without a page
  // A held reference to the page's script context, in which the answer string has to be made.
  JSCContext* js = nullptr;
  std::string command;
  // Whoever turns this from false to true gives the answer. Resolve, reject and the destructor all
  // go through it, so two of them on different threads cannot both answer.
  std::atomic<bool> done{false};
};

Reply::Reply(std::shared_ptr<State> s) : state_(std::move(s)) {}
// The moved-from Reply is left with a null state, so its destructor answers nothing.
Reply::Reply(Reply&&) noexcept = default;
Reply& Reply::operator=(Reply&& o) noexcept {
  // Destroying the old value first means that a command still open in it is answered as
  // unanswered. Without the self check the object would be destroyed and then built from itself.
  if (this != &o) {
    this->~Reply();
    new (this) Reply(std::move(o));
  }
  return *this;
}

namespace {
// To be called only by the one that won the done flag, as it takes the reply and the script
// context out of the state. The text is encoded on the calling thread; the WebKit calls are posted
// to the GTK thread, and the references taken in on_script_message are released there after use.
void answer(const std::shared_ptr<Reply::State>& st, bool ok, const Json& value) {
  auto text = encode_answer(ok, value);
  auto* reply = st->reply;
  auto* js = st->js;
  st->reply = nullptr;
  st->js = nullptr;
  ui::post([reply, js, text = std::move(text)] {
    JSCValue* v = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  });
}
}  // namespace

// A handler that drops its Reply, by an early return for example, still settles the page's call,
// with an error that names the command.
Reply::~Reply() {
  if (state_ && !state_->done.exchange(true))
    answer(state_, false, json::string("Command " + state_->command + " was not answered"));
}

// A second answer is ignored without a word, as is one on a moved-from Reply.
void Reply::resolve(const Json& value) {
  if (state_ && !state_->done.exchange(true)) answer(state_, true, value);
}

void Reply::reject(const Json& value) {
  if (state_ && !state_->done.exchange(true)) answer(state_, false, value);
}

// True for a moved-from Reply as well, since there is nothing left to answer through it.
bool Reply::answered() const { return !state_ || state_->done.load(); }

// ---- channels ------------------------------------------------------------------------

Result<Channel> CommandCall::channel(std::string_view key) const {
  // The arguments must be an object that holds a string under this key. A missing key and a value
  // of another type give the same "missing" error; a string that does not parse as a handle gives
  // "invalid".
  const auto* obj = args.if_object();
  const auto* v = obj ? obj->if_contains(key) : nullptr;
  if (!v || !v->is_string()) return fail("missing channel " + std::string(key));
  auto handle = parse_channel_handle(std::string_view(v->get_string()));
  if (!handle) return fail("invalid channel " + std::string(key));
  Channel ch;
  ch.view_ = view;
  ch.handle_ = *handle;
  // Taken from the call and not from the view's present state: if the page is replaced while the
  // handler runs, the channel belongs to the old page and its sends fail.
  ch.generation_ = page_generation;
  return ch;
}

namespace {

void drain_sends(const std::shared_ptr<View>& view);

// Carries the callback through the C interface's user data. drain_sends allocates it and
// on_delivered frees it.
struct SendInFlight {
  std::function<void(Result<void>)> done;
};

// Runs once the page's script has returned. No value means that the call itself failed, for
// instance because the script threw; a value other than true means that the page did not know the
// channel. The GError and the value are both released here, whichever of them came.
void on_delivered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SendInFlight> send(static_cast<SendInFlight*>(data));
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                      result, &err);
  Result<void> r = ok();
  if (!v) {
    r = fail(std::string("the page did not take the message: ") + (err ? err->message : ""));
  } else if (!jsc_value_is_boolean(v) || !jsc_value_to_boolean(v)) {
    r = fail("the page has no such channel");
  }
  if (err) g_error_free(err);
  if (v) g_object_unref(v);
  if (send->done) send->done(std::move(r));
}

// A GVariant string is UTF-8 without NUL. Channel texts are JSON, nearly always plain
// ASCII, which is checked a word at a time; anything else goes through GLib's check.
bool is_variant_text(std::string_view s) {
  // Findings are gathered by OR and tested once at the end, which keeps the loop free of branches.
  // A text of 20 bytes is read as two words and four single bytes.
  uint64_t stops = 0;  // a non-ASCII byte or a NUL
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    const uint64_t w = bytes8::load(s.data() + i);
    stops |= bytes8::high(w) | bytes8::equal(w, 0);
  }
  for (; i < s.size(); ++i)
    if (uint8_t(s[i]) >= 0x80 || s[i] == 0) stops = 1;
  // Plain ASCII ends here. Other text passes if it is valid UTF-8, and GLib's check with a length
  // also refuses a NUL.
  if (stops == 0) return true;
  return g_utf8_validate_len(s.data(), s.size(), nullptr);
}

// Sends what has gathered for a view, in queue order, and tells each callback how its message
// fared. Messages for a destroyed view or a replaced page fail here without reaching the engine.
void drain_sends(const std::shared_ptr<View>& view) {
  auto& impl = view->impl();
  std::deque<PendingSend> batch;
  {
    // Swapping the queue out keeps the lock short and lets a callback call send() again without a
    // deadlock. drain_queued is cleared under the same lock, so a message that arrives after the
    // swap schedules a drain of its own instead of waiting for one that has already passed.
    std::lock_guard lk(impl.send_mu);
    batch.swap(impl.sends);
    impl.drain_queued = false;
  }
  // on_load_changed raises this when a new page is committed, so a message with an older number
  // was meant for a page that is no longer shown.
  const uint64_t gen = impl.generation.load();
  for (auto& s : batch) {
    if (!impl.view) {
      if (s.done) s.done(fail("the view is gone"));
      continue;
    }
    if (s.generation != gen) {
      if (s.done) s.done(fail("the page was replaced"));
      continue;
    }
    // Checked here once, so the variant can take the text as it is (with the NUL after it)
    // instead of a copy.
    if (!is_variant_text(s.payload)) {
      if (s.done) s.done(fail("the message is not valid UTF-8"));
      continue;
    }
    // The variant borrows these bytes instead of copying them, and the lambda deletes the string
    // when the variant's last reference goes. The size counts the closing NUL, which a serialised
    // string includes: "abc" is 4 bytes. TRUE tells GLib not to check the bytes itself, which is
    // why is_variant_text has to come first.
    auto* text = new std::string(std::move(s.payload));
    GVariant* payload = g_variant_new_from_data(G_VARIANT_TYPE_STRING, text->data(), text->size() + 1, TRUE,
                                                [](gpointer t) { delete static_cast<std::string*>(t); }, text);
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    auto handle = format_channel_handle(s.handle);
    g_variant_dict_insert(&dict, "handle", "s", handle.c_str());
    // Script numbers are doubles, which hold whole numbers exactly up to 2^53.
    g_variant_dict_insert(&dict, "seq", "d", double(s.seq));
    g_variant_dict_insert_value(&dict, "payload", payload);
    // The typeof test makes a page without the delivery function return false rather than throw,
    // and on_delivered then reports that there is no such channel.
    static constexpr char kBody[] =
        "return typeof __avelin_deliver === 'function' && __avelin_deliver(handle, seq, payload);";
    // The engine reads the arguments during the call and does not take the floating
    // reference: ours, dropped after it, frees the dictionary and the serialised copy the
    // engine's reading made of it (left floating, every message sent stayed in memory).
    GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&dict));
    webkit_web_view_call_async_javascript_function(impl.view, kBody, -1, arguments, nullptr, nullptr, nullptr,
                                                   on_delivered, new SendInFlight{std::move(s.done)});
    g_variant_unref(arguments);
  }
}

}  // namespace

// Queues a message for the page that opened the channel. It does not touch the widget, so it needs
// no particular thread; success or failure comes later, through done.
void Channel::send(std::string json_text, std::function<void(Result<void>)> done) const {
  auto view = view_.lock();
  if (!view) {
    // Posted and not called directly, so done does not run inside the caller's own send(), where
    // the caller may hold locks.
    if (done) ui::post([done] { done(fail("the view is gone")); });
    return;
  }
  auto& impl = view->impl();
  bool schedule = false;
  {
    // The sequence number is taken under the same lock as the push, so the order of the queue and
    // that of the numbers agree even with several senders.
    std::lock_guard lk(impl.send_mu);
    impl.sends.push_back(
        PendingSend{handle_, generation_, impl.next_seq++, std::move(json_text), std::move(done)});
    // The exchange gives the old value, so only the first send since the last drain schedules one.
    // Three sends in a row see false, true, true: one drain is posted and takes all three.
    schedule = !std::exchange(impl.drain_queued, true);
  }
  // The lambda holds the view, which therefore lives until its queue is drained.
  if (schedule) ui::post_later([view] { drain_sends(view); });
}

// ---- views ---------------------------------------------------------------------------

View::View(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is a complete type, as deleting it through a unique_ptr requires.
View::~View() = default;
const std::string& View::label() const { return impl_->label; }
const std::string& View::window_label() const { return impl_->window_label; }
uint64_t View::page_generation() const { return impl_->generation.load(); }
// on_view_destroy sets the pointer to null, so this tells whether the widget exists and not
// whether the page in it works.
bool View::alive() const { return impl_->view != nullptr; }

// The posted lambda keeps the View alive but not its widget, hence the test when it runs: the
// window may have been closed in between. The methods below follow the same pattern.
void View::navigate(std::string url) {
  ui::post([self = shared_from_this(), url = std::move(url)] {
    if (self->impl_->view) webkit_web_view_load_uri(self->impl_->view, url.c_str());
  });
}

// Reads the widget directly instead of posting, so it belongs on the GTK thread. A destroyed view,
// or one that has loaded nothing, gives an empty string.
std::string View::uri() const {
  const char* u = impl_->view ? webkit_web_view_get_uri(impl_->view) : nullptr;
  return u ? u : "";
}

void View::reload() {
  ui::post([self = shared_from_this()] {
    if (self->impl_->view) webkit_web_view_reload(self->impl_->view);
  });
}

void View::set_zoom(double factor) {
  ui::post([self = shared_from_this(), factor] {
    if (self->impl_->view) webkit_web_view_set_zoom_level(self->impl_->view, zoom_level_for(factor));
  });
}

// Success means that the script was queued. It may still find the widget gone, and since no
// callback is given, neither its result nor an exception in it is reported.
Result<void> View::run_script(std::string script) {
  if (!impl_->view) return fail("the view " + impl_->label + " is gone");
  ui::post([self = shared_from_this(), script = std::move(script)] {
    if (self->impl_->view)
      webkit_web_view_evaluate_javascript(self->impl_->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
  });
  return ok();
}

// The list is changed by a posted task, the GTK thread being where the load handlers read it; this
// way it needs no lock.
void View::on_load_finished(std::function<void(const std::string&, bool)> f) {
  ui::post([self = shared_from_this(), f = std::move(f)]() mutable {
    self->impl_->load_finished.push_back(std::move(f));
  });
}

// Goes from the widget to its View by the label, through the App's map. Once on_window_destroy has
// taken the label out of the map, a late signal finds null here instead of an object on its way
// out, so callers have to test the result.
std::shared_ptr<View> view_of(WebKitWebView* native) {
  if (!native || !g_app) return nullptr;
  auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(native), kLabelKey));
  if (!label) return nullptr;
  return g_app->view(label);
}

namespace {

std::shared_ptr<View> self_of(gpointer data) {
  return view_of(WEBKIT_WEB_VIEW(data));
}

// The page's side of a command call. The answer can come long after this handler has returned, so
// the reply and the script context are referenced here, and answer() releases them. TRUE tells
// WebKit that the reply will be given by us.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto view = self_of(data);
  auto st = std::make_shared<Reply::State>();
  st->reply = webkit_script_message_reply_ref(reply);
  st->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  std::string text;
  // A message that is not a string leaves the text empty and goes to the decoder like the others,
  // so that dispatch stays the one place that judges messages.
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s ? s : "";
    g_free(s);
  }
  Reply r(st);
  if (!view) {
    st->command = "?";
    r.reject(json::string("the view is gone"));
    return TRUE;
  }
  g_app->dispatch(*view, text, std::move(r));
  return TRUE;
}

// The rule for views without a navigation handler: no new windows, and only the blank page or a
// scheme of the view's own context. A web address is thus refused unless its scheme counts as one
// of those.
bool default_navigation(const View::Impl& impl, const NavigationRequest& req) {
  if (req.kind == NavigationRequest::NewWindow) return false;
  if (req.url == "about:blank") return true;
  return impl.context->is_own_scheme(scheme_of(req.url.c_str()));
}

// Called for navigations, new windows and responses alike. Each path uses or ignores the decision
// itself and returns TRUE, so that WebKit's default handling does not run; when the view is gone,
// the answer is to ignore.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto view = self_of(data);
  if (!view) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto& impl = view->impl();
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* d = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* resp = webkit_response_policy_decision_get_response(d);
    std::string mime = webkit_uri_response_get_mime_type(resp) ? webkit_uri_response_get_mime_type(resp) : "";
    std::string url = webkit_uri_response_get_uri(resp) ? webkit_uri_response_get_uri(resp) : "";
    // Without a handler of its own, a view shows what the engine can display. Ignoring the rest
    // also means that it does not turn into a download.
    bool show = impl.options.response ? impl.options.response(mime, url)
                                      : bool(webkit_response_policy_decision_is_mime_type_supported(d));
    if (show)
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* d = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(d);
  NavigationRequest req;
  req.kind = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? NavigationRequest::NewWindow
                                                                   : NavigationRequest::Navigation;
  WebKitURIRequest* ur = webkit_navigation_action_get_request(action);
  req.url = webkit_uri_request_get_uri(ur) ? webkit_uri_request_get_uri(ur) : "";
  req.user_gesture = webkit_navigation_action_is_user_gesture(action);
  req.link_clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  // The engine reports what is under the pointer before the click that follows it.
  if (req.link_clicked && req.url == impl.hovered_link_uri) req.link_text = impl.hovered_link_text;
  // The handler is asked about new windows too, but a yes opens nothing: the decision is used only
  // for a navigation in this view. A handler that wants the address opened elsewhere does that
  // itself.
  bool allowed = impl.options.navigation ? impl.options.navigation(req) : default_navigation(impl, req);
  if (allowed && req.kind == NavigationRequest::Navigation)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Null tells WebKit that no view was made, so window.open() in a page yields no window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Keeps the link under the pointer for on_decide_policy, which attaches its text to a click on the
// same address. Off a link both strings are emptied, so that an old text is not matched with a
// later click.
void on_mouse_target(WebKitWebView*, WebKitHitTestResult* hit, guint, gpointer data) {
  auto view = self_of(data);
  if (!view) return;
  auto& impl = view->impl();
  const bool link = webkit_hit_test_result_context_is_link(hit);
  const char* uri = link ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
  const char* label = link ? webkit_hit_test_result_get_link_label(hit) : nullptr;
  impl.hovered_link_uri = uri ? uri : "";
  impl.hovered_link_text = label ? label : "";
}

// Names the request for the permission handler, which sees nothing but this string; changing one
// changes what handlers have to compare with. Screen capture is told apart before microphone and
// camera, and a type that is not listed becomes "other".
std::string permission_kind(WebKitPermissionRequest* r) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(r)) {
    auto* m = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(r);
    if (webkit_user_media_permission_is_for_display_device(m)) return "media:display";
    const bool audio = webkit_user_media_permission_is_for_audio_device(m);
    const bool video = webkit_user_media_permission_is_for_video_device(m);
    return audio && video ? "media:audio+video" : audio ? "media:audio" : video ? "media:video" : "media";
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(r)) return "geolocation";
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(r)) return "notification";
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(r)) return "clipboard";
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(r)) return "device-info";
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(r)) return "pointer-lock";
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(r)) return "website-data";
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(r)) return "media-key-system";
  return "other";
}

// Denial is the default: it takes a living view, a handler and that handler's consent to allow a
// request.
gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto view = self_of(data);
  bool allow = view && view->impl().options.permission &&
               view->impl().options.permission(permission_kind(request));
  if (allow)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  // Editing and copying stay; navigation, opening, downloading and inspecting go.
  static constexpr WebKitContextMenuAction kKeep[] = {
      WEBKIT_CONTEXT_MENU_ACTION_COPY,
      WEBKIT_CONTEXT_MENU_ACTION_CUT,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
      WEBKIT_CONTEXT_MENU_ACTION_DELETE,
      WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
      WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
      WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
      WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
      WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
  };
  // Works on a copy of the list, because removing an item changes the menu's own list while it is
  // being walked. The items themselves are not copied, so only the list is freed.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    auto action = webkit_context_menu_item_get_stock_action(item);
    bool keep = false;
    for (auto k : kKeep) keep = keep || k == action;
    // Separators go too, as they would otherwise be left with nothing between them. An action that
    // is not in kKeep is removed, including one that a later engine might add.
    if (!keep || webkit_context_menu_item_is_separator(item)) webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu
}

// Shows a page's alert and confirm boxes as GTK dialogs. A prompt returns FALSE and gets WebKit's
// own dialog. The box is only shown, with no nested main loop; the page stays stopped until the
// response handler closes the dialog, so the reference taken below has to last until then.
gboolean on_script_dialog(WebKitWebView* native, WebKitScriptDialog* dialog, gpointer) {
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) return FALSE;
  // The question before leaving a page falls under this as well, and gets the same OK and Cancel
  // buttons.
  const bool confirm = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(native));
  // The page's text is passed as an argument to "%s", so a percent sign in it is not read as a
  // format.
  GtkWidget* box = gtk_message_dialog_new(
      GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
      "%s", webkit_script_dialog_get_message(dialog));
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* sd = static_cast<WebKitScriptDialog*>(data);
                     // An alert has no result to set. For the others, closing the box by the
                     // Escape key gives a response other than OK and counts as no.
                     if (webkit_script_dialog_get_dialog_type(sd) != WEBKIT_SCRIPT_DIALOG_ALERT)
                       webkit_script_dialog_confirm_set_confirmed(sd, response == GTK_RESPONSE_OK);
                     webkit_script_dialog_close(sd);
                     webkit_script_dialog_unref(sd);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   dialog);
  gtk_widget_show(box);
  return TRUE;
}

// A commit is the moment at which the new page takes the old one's place. Raising the generation
// there makes messages on the old page's channels fail, and the address is kept for a reload after
// a crash.
void on_load_changed(WebKitWebView* native, WebKitLoadEvent event, gpointer data) {
  auto view = self_of(data);
  if (!view) return;
  auto& impl = view->impl();
  if (event == WEBKIT_LOAD_COMMITTED) {
    impl.generation.fetch_add(1);
    if (const char* uri = webkit_web_view_get_uri(native)) impl.committed_uri = uri;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // A page that finished loading counts as recovered, so its next crash may be answered by a
    // reload again. The count in crash_reloads is not reset here.
    impl.loading_after_crash = false;
    std::string url = webkit_web_view_get_uri(native) ? webkit_web_view_get_uri(native) : "";
    // A copy is walked, so a handler that adds another one does not disturb the loop. The flag
    // false stands for a load that did not fail; on_load_failed passes true.
    auto handlers = impl.load_finished;
    for (auto& f : handlers) f(url, false);
  }
}

// A crashed engine process leaves the view showing its last picture, frozen, with nothing
// behind it: the page is loaded again so that the window answers again. A page that crashes
// while loading after such a crash, or too often, is left as it is rather than reloaded in
// a loop.
void on_web_process_terminated(WebKitWebView* native, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto view = self_of(data);
  // Ended by a call of the program itself, which is not a crash to recover from.
  if (!view || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto& impl = view->impl();
  constexpr int kMostReloads = 3;
  // With crashes after finished loads, crash_reloads is 0, 1 and 2 at the first three, which are
  // reloaded, and 3 at the fourth, which is not. Without a committed address there is nothing to
  // load.
  const bool reload = !impl.loading_after_crash && impl.crash_reloads < kMostReloads && !impl.committed_uri.empty();
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
  plog::write(plog::Level::Error, "korvel::webview",
              "the engine process of the view " + impl.label + " " + why +
                  (reload ? ", loading its page again" : ", not loading its page again"));
  if (!reload) return;
  ++impl.crash_reloads;
  impl.loading_after_crash = true;
  // Loads the last committed address, not one that was still being fetched when the process ended.
  webkit_web_view_load_uri(native, impl.committed_uri.c_str());
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError*, gpointer data) {
  auto view = self_of(data);
  if (!view) return FALSE;
  auto handlers = view->impl().load_finished;
  for (auto& f : handlers) f(uri ? uri : "", true);
  // FALSE lets WebKit go on to show its own error page.
  return FALSE;
}

// Passes dropped files to the view's handler. The selection is text in the form of a URI list;
// when no path comes out of it, the handler is not called.
void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                  gpointer self) {
  auto view = self_of(self);
  if (!view || !view->impl().options.file_drop || !data) return;
  const guchar* raw = gtk_selection_data_get_data(data);
  gint len = gtk_selection_data_get_length(data);
  if (!raw || len <= 0) return;
  auto paths = parse_uri_list(std::string_view(reinterpret_cast<const char*>(raw), size_t(len)));
  if (!paths.empty()) view->impl().options.file_drop(std::move(paths));
}

// Gets the Impl itself and not the widget, as the label may already be out of the App's map. The
// null pointer set here is what posted tasks and drain_sends test.
void on_view_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<View::Impl*>(data);
  impl->view = nullptr;
}

// Turns the view's options into engine settings. The caller owns the returned reference and drops
// it once the view has taken its own.
WebKitSettings* make_settings(const ViewOptions& o) {
  WebKitSettings* s = webkit_settings_new();
  g_object_set(s, "enable-write-console-messages-to-stdout", FALSE, "enable-developer-extras",
               gboolean(o.developer_tools), "javascript-can-open-windows-automatically", FALSE,
               "javascript-can-access-clipboard", FALSE, "allow-file-access-from-file-urls", FALSE,
               "allow-universal-access-from-file-urls", FALSE,
               "enable-back-forward-navigation-gestures", FALSE, "enable-webrtc", FALSE,
               "enable-webaudio", TRUE, "enable-media", TRUE, nullptr);
  // capture (microphone, camera) exists only where a permission handler can grant it
  g_object_set(s, "enable-media-stream", gboolean(bool(o.permission)), nullptr);
  g_object_set(s, "enable-javascript", gboolean(o.javascript),
               "enable-javascript-markup", gboolean(o.javascript_markup), nullptr);
  if (!o.gl_compositing) webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (!o.speculative_loads) {
    // The engine's link preconnect also connects to a clicked link's host before the
    // navigation's decision is asked for, and a cancelled navigation does not undo it.
    static constexpr std::string_view kOff[] = {"LinkPreconnect", "LinkPreconnectEarlyHints", "LinkDNSPrefetch",
                                                "LinkPrefetch", "LinkPreload"};
    WebKitFeatureList* all = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
      WebKitFeature* f = webkit_feature_list_get(all, i);
      const char* id = webkit_feature_get_identifier(f);
      // Features are found by name in the list of the engine in use; a name that this engine does
      // not have matches nothing and does no harm.
      for (auto off : kOff)
        if (id && off == id) webkit_settings_set_feature_enabled(s, f, FALSE);
    }
    webkit_feature_list_unref(all);
  }
  return s;
}

}  // namespace

// ---- windows -------------------------------------------------------------------------

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Window::~Window() = default;
const std::string& Window::label() const { return impl_->label; }
bool Window::alive() const { return impl_->window != nullptr; }
// The state last reported to on_window_state, held in an atomic so that it can be read without
// going through the GTK thread.
bool Window::keep_above() const { return impl_->keep_above.load(); }

// Posts the body to the GTK thread and runs it with w as the window, or not at all if the window
// has been destroyed by then.
#define AV_ON_WINDOW(body)                                  \
  ui::post([self = shared_from_this()]() mutable {          \
    GtkWidget* w = self->impl_->window;                     \
    if (w) body;                                            \
  })

void Window::show() { AV_ON_WINDOW(gtk_widget_show(w)); }
void Window::hide() { AV_ON_WINDOW(gtk_widget_hide(w)); }
void Window::present() { AV_ON_WINDOW(gtk_window_present(GTK_WINDOW(w))); }
// Asks as the title bar's button does: on_delete runs and a handler may prevent it. destroy()
// below gives no such chance.
void Window::close() { AV_ON_WINDOW(gtk_window_close(GTK_WINDOW(w))); }
void Window::destroy() { AV_ON_WINDOW(gtk_widget_destroy(w)); }
#undef AV_ON_WINDOW

void Window::set_title(std::string title) {
  ui::post([self = shared_from_this(), title = std::move(title)] {
    if (self->impl_->window) gtk_window_set_title(GTK_WINDOW(self->impl_->window), title.c_str());
  });
}

// A request to the window manager, which may refuse it; keep_above() changes only when the manager
// reports the new state.
void Window::set_keep_above(bool above) {
  ui::post([self = shared_from_this(), above] {
    if (self->impl_->window) gtk_window_set_keep_above(GTK_WINDOW(self->impl_->window), above);
  });
}

Result<void> Window::set_content_protected(bool) {
  return fail("content protection is not supported on this platform");
}

// Stored at once, without a lock, in the list that emit reads on the GTK thread; call it from
// there.
void Window::on_event(std::function<void(WindowEvent&)> handler) {
  impl_->handlers.push_back(std::move(handler));
}

// The App's mutex guards this list, together with its maps. The copy lets the caller walk it
// without the lock and keeps the views alive meanwhile.
std::vector<std::shared_ptr<View>> Window::views() const {
  std::lock_guard lk(impl_->app->impl().mu);
  return impl_->views;
}

namespace {

// Walks a copy, so that a handler may register another one. The event is passed by reference
// through all handlers, which is how one of them sets prevented for on_delete to return.
void emit(Window::Impl& w, WindowEvent& e) {
  auto handlers = w.handlers;
  for (auto& h : handlers) h(e);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  WindowEvent e{WindowEvent::CloseRequested};
  emit(*w, e);
  // TRUE keeps the window open; FALSE lets GTK destroy it, which leads to on_window_destroy.
  return e.prevented;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* ev, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  // GTK sends this event for moves as well. Comparing with the last size keeps those from being
  // reported as a resize.
  if (ev->width != w->last_width || ev->height != w->last_height) {
    w->last_width = ev->width;
    w->last_height = ev->height;
    WindowEvent e{WindowEvent::Resized};
    e.width = ev->width;
    e.height = ev->height;
    emit(*w, e);
  }
  return FALSE;
}

// Connected to both focus signals; the event itself says whether focus came or went.
gboolean on_focus(GtkWidget*, GdkEventFocus* ev, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  WindowEvent e{WindowEvent::Focused};
  e.focused = ev->in != 0;
  emit(*w, e);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  // GTK 3 has no getter for keep-above: the window manager's report is the truth.
  w->keep_above.store((ev->new_window_state & GDK_WINDOW_STATE_ABOVE) != 0);
  w->maximized.store((ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  return FALSE;
}

// The notification carries no value, so the new factor is read from the widget.
void on_scale(GObject* obj, GParamSpec*, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  WindowEvent e{WindowEvent::ScaleFactorChanged};
  e.scale_factor = gtk_widget_get_scale_factor(GTK_WIDGET(obj));
  emit(*w, e);
}

// Takes the window and its views out of the App. The order counts: the pointer goes first so that
// alive() is false for the handlers, and the labels are freed before the event goes out, so that a
// handler can make a new window with the same name.
void on_window_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  w->window = nullptr;
  auto& app = w->app->impl();
  // The map's entry may be the last owner of the Window that w belongs to. This keeps it alive
  // after the erase until the function ends.
  std::shared_ptr<Window> keep;
  {
    std::lock_guard lk(app.mu);
    auto it = app.windows.find(w->label);
    // Comparing the Impl as well as the label makes sure that another window under this label is
    // not the one removed.
    if (it != app.windows.end() && &it->second->impl() == w) {
      keep = it->second;
      app.windows.erase(it);
    }
    for (auto& v : w->views) app.views.erase(v->label());
  }
  // Sent after the lock is released, because a handler that asks the App for a window or a view
  // takes the same mutex.
  WindowEvent e{WindowEvent::Destroyed};
  emit(*w, e);
  // Pending channel sends of the views fail now that the views are gone.
  for (auto& v : w->views) drain_sends(v);
  // The views' context (and its data manager) goes once nothing else holds it, so that the
  // data folder of an isolated context can be removed.
  for (auto& v : w->views) v->impl().context.reset();
}

}  // namespace

// Builds a view in this window, in a fixed order: the scripts go into the content manager before
// the widget is made, the View is registered before the signals are connected, since their
// handlers look it up by label, and the address is loaded last. A failure is reported before any
// widget exists.
Result<std::shared_ptr<View>> Window::add_view(ViewOptions o) {
  if (!ui::on_ui_thread()) return fail("views are made on the GTK thread");
  if (!impl_->window) return fail("the window is gone");
  auto& app = impl_->app->impl();
  auto vi = std::make_unique<View::Impl>();
  vi->app = impl_->app;
  // A view without a label takes the window's, which suits a window with a single view; a second
  // one needs a label of its own.
  vi->label = o.label.empty() ? impl_->label : o.label;
  vi->window_label = impl_->label;
  vi->context = o.context ? o.context : impl_->app->main_context();
  {
    std::lock_guard lk(app.mu);
    auto it = app.views.find(vi->label);
    // An entry whose view has already gone does not block the label and is overwritten below.
    if (it != app.views.end() && !it->second.expired())
      return fail("a view labelled " + vi->label + " exists");
  }
  vi->content = webkit_user_content_manager_new();
  if (o.commands) {
    // Each view with commands gets its own key, which dispatch compares with the one in a message.
    // The script goes into the top frame alone, so an embedded frame is not given the key by it.
    vi->key = make_invoke_key();
    webkit_user_content_manager_register_script_message_handler_with_reply(vi->content, kHandlerName,
                                                                           nullptr);
    std::string script = kBootstrap;
    auto at = script.find("__KEY__");
    // Serialising adds the quotes and escapes, so the placeholder's 7 characters become a complete
    // string literal of the script.
    script.replace(at, 7, json::serialize(json::string(vi->key)));
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                  nullptr);
    webkit_user_content_manager_add_script(vi->content, us);
    webkit_user_script_unref(us);
  }
  // Runs the given script at document start, ahead of the page's own scripts. These are added
  // after the bootstrap.
  auto add = [&](const std::string& src, WebKitUserContentInjectedFrames frames) {
    WebKitUserScript* us = webkit_user_script_new(src.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                  nullptr, nullptr);
    webkit_user_content_manager_add_script(vi->content, us);
    webkit_user_script_unref(us);
  };
  for (const auto& s : o.scripts_all_frames) add(s, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  for (const auto& s : o.scripts_top_frame) add(s, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);

  WebKitSettings* settings = make_settings(o);
  // WebKit takes the context and the content manager only while the view is being constructed,
  // hence g_object_new with properties and no setters afterwards.
  auto* native = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", vi->context->impl().ctx,
                                              "user-content-manager", vi->content, "settings", settings,
                                              nullptr));
  g_object_unref(settings);
  g_object_unref(vi->content);  // the view holds it
  vi->view = native;
  // The options are moved away here: o must not be read below this line, and vi->options is used
  // instead.
  vi->options = std::move(o);
  // The widget gets its own copy of the label and frees it when it is finalised.
  g_object_set_data_full(G_OBJECT(native), kLabelKey, g_strdup(vi->label.c_str()), g_free);
  webkit_web_view_set_zoom_level(native, zoom_level_for(vi->options.zoom));

  auto view = std::make_shared<View>(std::move(vi));
  auto& v = view->impl();
  {
    std::lock_guard lk(app.mu);
    // The App's map holds the view weakly and the window's list holds it strongly, so the view
    // lives as long as its window needs it or somebody else keeps it.
    app.views[v.label] = view;
    impl_->views.push_back(view);
  }
  if (v.options.commands)
    g_signal_connect(v.content, "script-message-with-reply-received::avelin", G_CALLBACK(on_script_message),
                     native);
  g_signal_connect(native, "decide-policy", G_CALLBACK(on_decide_policy), native);
  g_signal_connect(native, "create", G_CALLBACK(on_create), native);
  g_signal_connect(native, "mouse-target-changed", G_CALLBACK(on_mouse_target), native);
  g_signal_connect(native, "permission-request", G_CALLBACK(on_permission), native);
  g_signal_connect(native, "context-menu", G_CALLBACK(on_context_menu), native);
  g_signal_connect(native, "script-dialog", G_CALLBACK(on_script_dialog), native);
  g_signal_connect(native, "load-changed", G_CALLBACK(on_load_changed), native);
  g_signal_connect(native, "load-failed", G_CALLBACK(on_load_failed), native);
  g_signal_connect(native, "web-process-terminated", G_CALLBACK(on_web_process_terminated), native);
  g_signal_connect(native, "drag-data-received", G_CALLBACK(on_drag_data), native);
  // The one handler that is given the Impl rather than the widget; see on_view_destroy.
  g_signal_connect(native, "destroy", G_CALLBACK(on_view_destroy), &v);

  // A view without a height shares the free space of the box; one with a height gets that many
  // pixels as its minimum and does not grow, as for a toolbar.
  const bool fill = !v.options.height;
  if (!fill) gtk_widget_set_size_request(GTK_WIDGET(native), -1, *v.options.height);
  gtk_box_pack_start(GTK_BOX(impl_->box), GTK_WIDGET(native), fill, fill, 0);
  gtk_widget_show(GTK_WIDGET(native));
  if (v.options.allowed_schemes) {
    // Nothing loads before the filter is in place.
    with_content_filter(*v.options.allowed_schemes, [view](WebKitUserContentFilter* f) {
      // The filter may arrive after the view was destroyed, hence the test. Without a filter the
      // page is not loaded at all, rather than loaded unfiltered.
      auto& impl = view->impl();
      if (!impl.view || !f) return;
      webkit_user_content_manager_add_filter(impl.content, f);
      if (!impl.options.url.empty()) webkit_web_view_load_uri(impl.view, impl.options.url.c_str());
    });
  } else if (!v.options.url.empty()) {
    webkit_web_view_load_uri(native, v.options.url.c_str());
  }
  return view;
}

// ---- the application -----------------------------------------------------------------

namespace {

// Cancels a download unless the context's handler allows its address; without a handler none is
// allowed. An allowed one is left to WebKit.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* ctx = static_cast<WebContext::Impl*>(data);
  WebKitURIRequest* req = webkit_download_get_request(download);
  std::string url = req && webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  if (ctx->wanted.allow_download && ctx->wanted.allow_download(url)) return;
  if (ctx->wanted.download_refused) {
    // Reports the refusal once WebKit has finished with the cancelled download. It has to be
    // connected before the cancel below, or the signal could be missed; the function object is
    // deleted together with the connection.
    auto* told = new std::function<void()>([cb = ctx->wanted.download_refused, url] { cb(url); });
    g_signal_connect_data(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer d) {
                            (*static_cast<std::function<void()>*>(d))();
                          }),
                          told, [](gpointer d, GClosure*) { delete static_cast<std::function<void()>*>(d); },
                          GConnectFlags(0));
  }
  webkit_download_cancel(download);
}

// Builds the engine context from its options: where data is kept, the proxy, the memory limit and
// the sandbox. Data manager and memory settings are prepared first, because WebKit takes them only
// at construction.
std::shared_ptr<WebContext> make_context(const ContextOptions& wanted) {
  auto persistent = [](const std::filesystem::path& folder) {
    // Without a folder, WebKit's own default directories are used.
    if (folder.empty()) return WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, nullptr));
    auto data = folder.string(), cache = (folder / "cache").string();
    return WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                    data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  };
  // Main and isolated contexts keep their data on disk; the auxiliary and ephemeral ones keep it
  // in memory and lose it when they end.
  WebKitWebsiteDataManager* mgr = wanted.kind == ContextKind::Main || wanted.kind == ContextKind::Isolated
                                      ? persistent(wanted.data_folder)
                                      : webkit_website_data_manager_new_ephemeral();
  if (!wanted.proxy_url.empty()) {
    WebKitNetworkProxySettings* ps = webkit_network_proxy_settings_new(wanted.proxy_url.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(mgr, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, ps);
    webkit_network_proxy_settings_free(ps);
  }
  WebKitWebContext* ctx = nullptr;
  if (wanted.memory_limit_mb > 0) {
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(memory, wanted.memory_limit_mb);
    // The main window's process is the program's face: freed, never ended.
    if (wanted.kind != ContextKind::Main) webkit_memory_pressure_settings_set_kill_threshold(memory, 1.5);
    // Looked at every second, not every 30: a page can grow by gigabytes in between.
    webkit_memory_pressure_settings_set_poll_interval(memory, 1.0);
    ctx = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", mgr,
                                          "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
  } else {
    ctx = webkit_web_context_new_with_website_data_manager(mgr);
  }
  g_object_unref(mgr);
  // The 4.1 API starts web processes unconfined; ours run in the bubblewrap sandbox.
  webkit_web_context_set_sandbox_enabled(ctx, !wanted.unsandboxed);
  // The main window's page has the engine release its memory once it has dropped many
  // nodes (engine/collector.cpp); the engine alone kept them until its memory pressure came.
  if (wanted.kind == ContextKind::Main) webkit_web_context_set_web_extensions_directory(ctx, AVELIN_WEBVIEW_ENGINE_DIR);
  auto impl = std::make_unique<WebContext::Impl>();
  impl->kind = wanted.kind;
  // Kept as a copy, because the download handler reads its callbacks long after this function has
  // returned.
  impl->wanted = wanted;
  impl->ctx = ctx;
  // The raw pointer stays good after the move below: moving a unique_ptr does not move the object
  // it owns.
  g_signal_connect(ctx, "download-started", G_CALLBACK(on_download_started), impl.get());
  return std::make_shared<WebContext>(std::move(impl));
}

}  // namespace

// Must run on the thread that will later run the loop, as claim_thread makes the calling thread
// the GTK thread that the checks elsewhere test for.
App::App(AppOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  g_app = this;
  ui::claim_thread();
}

App::~App() {
  {
    std::lock_guard lk(impl_->mu);
    impl_->windows.clear();
    impl_->views.clear();
  }
  if (impl_->gtk) g_object_unref(impl_->gtk);
  // Left alone if another App has taken the place since.
  if (g_app == this) g_app = nullptr;
}

App* App::instance() { return g_app; }

// Registers with GTK without running the loop. Repeated calls do nothing once it succeeded, so
// create_window and run() can both call it, in either order.
Result<void> App::start() {
  if (impl_->started) return ok();
  if (!ui::on_ui_thread()) return fail("the application starts on its own thread");
  // Not unique: the program decides itself whether another instance runs.
  impl_->gtk = gtk_application_new(impl_->options.application_id.c_str(), G_APPLICATION_NON_UNIQUE);
  // GApplication complains when activate has no handler; windows are made by the program itself,
  // so this one is empty.
  g_signal_connect(impl_->gtk, "activate", G_CALLBACK(+[](GApplication*, gpointer) {}), nullptr);
  GError* err = nullptr;
  if (!g_application_register(G_APPLICATION(impl_->gtk), nullptr, &err)) {
    std::string msg = err ? err->message : "unknown";
    if (err) g_error_free(err);
    return fail("cannot start the application: " + msg);
  }
  // The hold is not released in this code, so the loop goes on with no window open until quit()
  // ends it.
  g_application_hold(G_APPLICATION(impl_->gtk));
  impl_->started = true;
  return ok();
}

// Returns 1 if the application cannot start, otherwise the code that was given to quit().
int App::run(std::function<void()> on_ready) {
  if (auto r = start(); !r) return 1;
  // From now on a wait on this thread freezes every window, and one for a task that hands
  // work to the loop never ends: builds other than Release abort on it.
  async::forbid_waiting_on_this_thread();
  // Queued before the loop begins, so on_ready already runs inside it and can make windows there.
  if (on_ready) ui::post_later(std::move(on_ready));
  g_application_run(G_APPLICATION(impl_->gtk), 0, nullptr);
  return impl_->exit_code;
}

// The code is stored before the loop is told to end, because run() reads it right after. The
// posted task holds a plain pointer, so the App has to outlive it.
void App::quit(int code) {
  ui::post([this, code] {
    impl_->exit_code = code;
    if (impl_->gtk) g_application_quit(G_APPLICATION(impl_->gtk));
  });
}

// The list, the handler and the commands are stored without a lock and read by dispatch, so set
// them before pages can call.
void App::set_acl(Acl acl) { impl_->acl = std::move(acl); }
void App::set_command_handler(CommandHandler handler) { impl_->handler = std::move(handler); }
void App::add_command(const std::string& name, std::function<void(CommandCall&)> handler) {
  // A second handler under the same name replaces the first.
  impl_->commands[name] = std::move(handler);
}

// Made at the first use and kept until the App ends; the data folder and memory limit are those in
// the options at that moment.
std::shared_ptr<WebContext> App::main_context() {
  if (!impl_->main) {
    ContextOptions wanted;
    wanted.kind = ContextKind::Main;
    wanted.data_folder = impl_->options.data_folder;
    wanted.memory_limit_mb = impl_->options.main_memory_limit_mb;
    impl_->main = make_context(wanted);
  }
  return impl_->main;
}

std::shared_ptr<WebContext> App::auxiliary_context() {
  if (!impl_->auxiliary) {
    ContextOptions wanted;
    wanted.kind = ContextKind::Auxiliary;
    impl_->auxiliary = make_context(wanted);
  }
  return impl_->auxiliary;
}

// For the main and auxiliary kinds only the kind is read, and the shared context comes back
// whatever else was wanted. An ephemeral one is new at each call, so two of them share no data.
Result<std::shared_ptr<WebContext>> App::context(const ContextOptions& wanted) {
  if (!ui::on_ui_thread()) return fail("contexts are made on the GTK thread");
  switch (wanted.kind) {
    case ContextKind::Main:
      return main_context();
    case ContextKind::Auxiliary:
      return auxiliary_context();
    case ContextKind::Ephemeral:
      return make_context(wanted);
    case ContextKind::Isolated: {
      if (wanted.data_folder.empty()) return fail("an isolated context needs a data folder");
      std::error_code ec;
      std::filesystem::create_directories(wanted.data_folder, ec);
      if (ec) return fail("cannot create " + wanted.data_folder.string() + ": " + ec.message());
      // The folder's resolved path is the key, so "data/a" and "data/./a" lead to one context
      // instead of two that write to the same files. The folder is created first so that links in
      // its path can be resolved.
      auto key = std::filesystem::weakly_canonical(wanted.data_folder, ec);
      if (ec) key = wanted.data_folder;
      // The map holds isolated contexts weakly: while one is in use it is shared, and after its
      // last user has gone a new one takes its entry.
      if (auto it = impl_->isolated.find(key); it != impl_->isolated.end())
        if (auto c = it->second.lock()) return c;
      auto c = make_context(wanted);
      impl_->isolated[key] = c;
      return c;
    }
  }
  return fail("unknown context kind");
}

void App::set_default_window_icon(std::optional<Rgba> icon) { impl_->default_window_icon = std::move(icon); }

// Makes a window with an empty vertical box, which add_view fills. It starts the application if
// needed, so windows can be made before run().
Result<std::shared_ptr<Window>> App::create_window(WindowOptions o) {
  if (!ui::on_ui_thread()) return fail("windows are made on the GTK thread");
  if (o.label.empty()) return fail("a window needs a label");
  if (auto r = start(); !r) return std::unexpected(r.error());
  {
    // The check and the insertion below take the lock separately. Windows are made on the GTK
    // thread alone, so no second window of this label can come in between.
    std::lock_guard lk(impl_->mu);
    if (impl_->windows.contains(o.label)) return fail("a window labelled " + o.label + " exists");
  }
  auto wi = std::make_unique<Window::Impl>();
  wi->app = this;
  wi->label = o.label;
  GtkWidget* w = gtk_application_window_new(impl_->gtk);
  wi->window = w;
  gtk_window_set_default_size(GTK_WINDOW(w), o.width, o.height);
  gtk_window_set_title(GTK_WINDOW(w), o.title.c_str());
  // The window's own icon goes before the default one. An icon that gives no pixbuf is passed
  // over, and the window is made without it.
  if (const auto& icon = o.icon ? o.icon : impl_->default_window_icon)
    if (GdkPixbuf* pb = pixbuf_of(*icon)) {
      gtk_window_set_icon(GTK_WINDOW(w), pb);
      g_object_unref(pb);
    }
  wi->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w), wi->box);
  gtk_widget_show(wi->box);
  auto window = std::make_shared<Window>(std::move(wi));
  // The signals get the Impl directly. It stays valid because the App's map owns the window until
  // on_window_destroy takes it out.
  auto* raw = &window->impl();
  g_signal_connect(w, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(w, "configure-event", G_CALLBACK(on_configure), raw);
  g_signal_connect(w, "focus-in-event", G_CALLBACK(on_focus), raw);
  g_signal_connect(w, "focus-out-event", G_CALLBACK(on_focus), raw);
  g_signal_connect(w, "window-state-event", G_CALLBACK(on_window_state), raw);
  g_signal_connect(w, "notify::scale-factor", G_CALLBACK(on_scale), raw);
  g_signal_connect(w, "destroy", G_CALLBACK(on_window_destroy), raw);
  {
    std::lock_guard lk(impl_->mu);
    impl_->windows[o.label] = window;
  }
  // The box and views are shown when they are added, so a window made hidden needs just show()
  // later.
  if (o.visible) gtk_widget_show(w);
  return window;
}

std::shared_ptr<Window> App::window(std::string_view label) const {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second;
}

// Null both for an unknown label and for a view that has already gone, since the map holds it
// weakly.
std::shared_ptr<View> App::view(std::string_view label) const {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->views.find(label);
  return it == impl_->views.end() ? nullptr : it->second.lock();
}

std::vector<std::string> App::window_labels() const {
  std::lock_guard lk(impl_->mu);
  std::vector<std::string> out;
  for (const auto& [k, v] : impl_->windows) out.push_back(k);
  return out;
}

// Decides whether a page's message may run a command, and runs it. The checks come in order: a
// readable message, a living view, the view's key, a page of the context's own schemes, and the
// access list. The first that fails rejects the call with its reason, and no handler sees it.
void App::dispatch(View& view, std::string_view message, Reply reply) {
  auto m = decode_command_message(message);
  // Set before the first check, so that the text for an unanswered command can name it.
  if (reply.state_) reply.state_->command = m ? m->cmd : std::string("?");
  if (!m) {
    reply.reject(json::string("Invalid command message: " + m.error().to_string()));
    return;
  }
  auto& v = view.impl();
  auto refuse = [&](std::string text) { reply.reject(json::string(std::move(text))); };
  // on_window_destroy drops the context, so a message that was still on its way ends here.
  if (!v.context) return refuse("Command " + m->cmd + " refused: the view is gone");
  // A view made without commands has an empty key and is refused whatever the message holds. The
  // comparison takes the same time wherever the keys differ, so its length tells nothing about
  // them.
  if (v.key.empty() || !constant_time_equal(m->key, v.key))
    return refuse("Command " + m->cmd + " refused: invalid invoke key");
  // The caller is the page the view shows now: it must be one of the context's schemes.
  std::string uri = v.view && webkit_web_view_get_uri(v.view) ? webkit_web_view_get_uri(v.view) : "";
  if (!v.context->is_own_scheme(scheme_of(uri.c_str())))
    return refuse("Command " + m->cmd + " refused: the page is not local content");
  if (!impl_->acl.allows(m->cmd, v.window_label, v.label))
    return refuse("Command " + m->cmd + " not allowed by ACL");

  // The reply moves into the call here, so refuse() has no effect below this line and answers go
  // through call.reply. The weak view and the page's generation are what CommandCall::channel
  // copies into a channel.
  CommandCall call{m->cmd, std::move(m->args), v.window_label, v.label, view.weak_from_this(),
                   v.generation.load(), std::move(reply)};
  try {
    // A command added by name goes before the general handler, which returns false for names that
    // it does not know. A handler may move the reply out and answer later; if it leaves the reply
    // unanswered, the destructor settles the call.
    if (auto it = impl_->commands.find(call.name); it != impl_->commands.end()) {
      it->second(call);
      return;
    }
    if (impl_->handler && impl_->handler(call)) return;
  } catch (const std::exception& e) {
    // If the handler had answered before it threw, this second answer is dropped, and so it is
    // when the reply was moved out.
    call.reply.reject(json::string(std::string("Command ") + call.name + " failed: " + e.what()));
    return;
  }
  call.reply.reject(json::string("Command " + call.name + " not found"));
}

}  // namespace avelin::webview
