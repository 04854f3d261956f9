// Custom URL schemes: a request handed to the caller's handler with a one-shot responder
// that may answer from any thread; the answer is given to WebKit on the GTK thread.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "webview/internal.hpp"

namespace avelin::webview {

// ---- a stream of N bytes of another, read ahead in large pieces ------------------------
//
// WebKit reads an answer 8 KiB at a time, asynchronously; a file stream runs each of those
// reads on a thread of its own. In front of it, this stream asks the base for up to
// kReadAhead bytes at a time and hands them out from memory. It also ends a byte range.
// Only answers up to kReadAheadUpTo read ahead: WebKit passes on what it reads without
// waiting for the page, so a long stream read faster than the page takes it would pile up
// here (a 500 MB file grew this process by 240 MB); a slower read keeps step as before.

namespace {
// One base read of 128 KiB serves sixteen 8 KiB reads.
constexpr gsize kReadAhead = 128 * 1024;
constexpr guint64 kReadAheadUpTo = 4 * 1024 * 1024;

// The parent instance must come first, as GObject casts between the two pointers. The buffer is
// refilled only once `pos` has reached `end`, so unread bytes are not overwritten. `remaining`
// counts what the base still owes: it can be 0 while buffered bytes are still waiting to be handed
// out.
struct LimitedStream {
  GInputStream parent;
  GInputStream* base;
  guint64 remaining;  // not yet read from the base
  guint8* buffer;     // kReadAhead bytes once needed; [pos, end) not yet handed out
  gsize pos, end;
  bool read_ahead;
};
struct LimitedStreamClass {
  GInputStreamClass parent_class;
};
}  // namespace

G_DEFINE_TYPE(LimitedStream, limited_stream, G_TYPE_INPUT_STREAM)

// Hands out buffered bytes; 0 when none are buffered.
static gsize limited_stream_take(LimitedStream* self, void* out, gsize count) {
  // May give less than asked: with 3000 bytes left, a request for 8192 gets 3000, and the next
  // call goes to the base.
  const gsize n = std::min(count, self->end - self->pos);
  if (n == 0) return 0;  // the buffer may not exist yet
  memcpy(out, self->buffer + self->pos, n);
  self->pos += n;
  return n;
}

// Where the next base read goes and how much it asks for: straight into the caller's
// buffer when that is at least as large as a read-ahead, else into ours.
static std::pair<void*, gsize> limited_stream_target(LimitedStream* self, void* out, gsize count) {
  // With 300000 bytes remaining and a count of 8192, `want` is 131072 and the read goes into the
  // buffer. With 5000 remaining, `want` is 5000, the caller's 8192 are enough, and the read goes
  // straight to the caller, cut to 5000 so that it cannot pass the end of the range.
  const gsize want = gsize(std::min<guint64>(kReadAhead, self->remaining));
  if (count >= want || !self->read_ahead) return {out, gsize(std::min<guint64>(count, self->remaining))};
  // Allocated on first need, so a stream that is empty or read only in large pieces never has a
  // buffer.
  if (!self->buffer) self->buffer = static_cast<guint8*>(g_malloc(kReadAhead));
  return {self->buffer, want};
}

// After a base read of `n` bytes into `target`: what the caller gets.
static gssize limited_stream_got(LimitedStream* self, void* target, gssize n, void* out, gsize count) {
  // An error (-1) or an early end of the base (0) is passed on unchanged, and `remaining` keeps
  // its value.
  if (n <= 0) return n;
  self->remaining -= guint64(n);
  // Read directly into the caller's memory: nothing to buffer.
  if (target == out) return n;
  // The old contents were used up before this read began, so the window can restart at 0.
  self->pos = 0;
  self->end = gsize(n);
  return gssize(limited_stream_take(self, out, count));
}

// The blocking read: buffered bytes first, then at most one base read. A short result is normal
// for a GInputStream.
static gssize limited_stream_read(GInputStream* stream, void* buffer, gsize count,
                                  GCancellable* cancellable, GError** error) {
  auto* self = reinterpret_cast<LimitedStream*>(stream);
  // Comes before the check of `remaining`, which reaches 0 as soon as the last piece is buffered,
  // not when it has been handed out.
  if (gsize n = limited_stream_take(self, buffer, count)) return gssize(n);
  if (self->remaining == 0 || count == 0) return 0;
  auto [target, want] = limited_stream_target(self, buffer, count);
  gssize n = g_input_stream_read(self->base, target, want, cancellable, error);
  return limited_stream_got(self, target, n, buffer, count);
}

// What an asynchronous read must remember until the base answers: the caller's buffer and its
// size, and where the base was told to write. limited_stream_got() compares the two pointers.
struct LimitedRead {
  void* out;
  gsize count;
  void* target;
};

// The same steps as the blocking read, with the result delivered through a GTask. GInputStream
// allows one pending operation per stream, so the buffer fields need no lock.
static void limited_stream_read_async(GInputStream* stream, void* buffer, gsize count, int io_priority,
                                      GCancellable* cancellable, GAsyncReadyCallback callback,
                                      gpointer user_data) {
  auto* self = reinterpret_cast<LimitedStream*>(stream);
  GTask* task = g_task_new(stream, cancellable, callback, user_data);
  // Buffered bytes, or the end: no thread, no base read.
  gsize n = limited_stream_take(self, buffer, count);
  if (n > 0 || self->remaining == 0 || count == 0) {
    g_task_return_int(task, gssize(n));
    g_object_unref(task);
    return;
  }
  auto [target, want] = limited_stream_target(self, buffer, count);
  // The task owns the LimitedRead and deletes it when the task itself is freed.
  g_task_set_task_data(task, new LimitedRead{buffer, count, target},
                       [](gpointer d) { delete static_cast<LimitedRead*>(d); });
  g_input_stream_read_async(
      self->base, target, want, io_priority, cancellable,
      [](GObject* base, GAsyncResult* result, gpointer data) {
        GTask* task = G_TASK(data);
        // The task holds a reference to its source object, so the stream is still alive here even
        // if its user has let go of it.
        auto* self = reinterpret_cast<LimitedStream*>(g_task_get_source_object(task));
        auto* read = static_cast<LimitedRead*>(g_task_get_task_data(task));
        GError* err = nullptr;
        gssize n = g_input_stream_read_finish(G_INPUT_STREAM(base), result, &err);
        if (n < 0)
          g_task_return_error(task, err);
        else
          g_task_return_int(task, limited_stream_got(self, read->target, n, read->out, read->count));
        // Drops the reference from g_task_new(), which was carried through the base read as user
        // data.
        g_object_unref(task);
      },
      task);
}

// Takes out the byte count or the error stored in the task; on an error the result is -1.
static gssize limited_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

// Closing this stream closes the base too, even when the range ended before the base did.
static gboolean limited_stream_close(GInputStream* stream, GCancellable* cancellable,
                                     GError** error) {
  auto* self = reinterpret_cast<LimitedStream*>(stream);
  return g_input_stream_close(self->base, cancellable, error);
}

// The base is released here and not earlier, because GInputStream closes an open stream in its
// dispose step, and that close still uses the base.
static void limited_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<LimitedStream*>(object);
  g_clear_object(&self->base);
  g_free(self->buffer);
  G_OBJECT_CLASS(limited_stream_parent_class)->finalize(object);
}

static void limited_stream_class_init(LimitedStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = limited_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = limited_stream_read;
  G_INPUT_STREAM_CLASS(klass)->read_async = limited_stream_read_async;
  G_INPUT_STREAM_CLASS(klass)->read_finish = limited_stream_read_finish;
  G_INPUT_STREAM_CLASS(klass)->close_fn = limited_stream_close;
}

static void limited_stream_init(LimitedStream* self) {
  self->base = nullptr;
  self->remaining = 0;
  self->buffer = nullptr;
  self->pos = self->end = 0;
  self->read_ahead = false;
}

// Takes its own reference to `base`; the caller keeps and releases its own. `length` is counted
// from the position the base has now, so any seek must come first.
static GInputStream* limited_stream_new(GInputStream* base, guint64 length) {
  auto* self = static_cast<LimitedStream*>(g_object_new(limited_stream_get_type(), nullptr));
  self->base = G_INPUT_STREAM(g_object_ref(base));
  self->remaining = length;
  // Decided by the length of the part to be sent, not by the size of the whole file: a 1 MiB range
  // of a 500 MB file still reads ahead.
  self->read_ahead = length <= kReadAheadUpTo;
  return G_INPUT_STREAM(self);
}

// ---- bodies ----------------------------------------------------------------------------

Body Body::bytes(std::vector<uint8_t> b) {
  Body body;
  body.impl = std::make_shared<Impl>();
  // Taken before the move empties `b`.
  body.impl->length = int64_t(b.size());
  body.impl->bytes = std::move(b);
  return body;
}

Body Body::text(std::string_view s) { return bytes(std::vector<uint8_t>(s.begin(), s.end())); }

// Nothing is opened yet. The file is opened and measured when the answer is given, so a missing
// file shows up then, as a failed request.
Body Body::file(std::filesystem::path path) {
  Body body;
  body.impl = std::make_shared<Impl>();
  body.impl->kind = Impl::File;
  body.impl->path = std::move(path);
  return body;
}

// Adds a reference, so the caller still has to release its own. A negative length means unknown:
// the answer then carries no Content-Length and ranges are not applied.
Body Body::stream(GInputStream* stream, int64_t length) {
  Body body;
  body.impl = std::make_shared<Impl>();
  body.impl->kind = Impl::Stream;
  body.impl->stream = G_INPUT_STREAM(g_object_ref(stream));
  body.impl->length = length;
  return body;
}

// The first header of that name, ignoring case. Lengths are compared first because a string_view
// has no terminating zero for strncasecmp to stop at.
std::optional<std::string> SchemeRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  return std::nullopt;
}

// ---- the responder ---------------------------------------------------------------------

struct Responder::State {
  WebKitURISchemeRequest* request = nullptr;  // released on the GTK thread
  // Copied from the request beforehand, so that respond() can run on any thread without asking
  // WebKit for them.
  std::string method;
  std::optional<std::string> range;
  // Whoever changes this from false to true gives the one answer; later attempts see true and do
  // nothing.
  std::atomic<bool> done{false};
};

namespace {

// Runs on the GTK thread. The error is only lent to WebKit and is freed here.
void finish_error_now(WebKitURISchemeRequest* request, const std::string& message) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message.c_str());
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

bool has_header(const Headers& h, std::string_view name) {
  for (const auto& [k, v] : h)
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return true;
  return false;
}

// GTK thread: turns the response into WebKit's, with the range applied.
void finish_now(WebKitURISchemeRequest* request, SchemeResponse r, const std::string& method,
                const std::optional<std::string>& range) {
  // Owned by this function while not null. A branch that hands it on sets it back to null, and
  // what is left is released once `out` exists. For a body of bytes it stays null.
  GInputStream* stream = nullptr;
  int64_t length = -1;
  auto* body = r.body.impl.get();
  std::vector<uint8_t> empty;
  if (!body) {
    stream = g_memory_input_stream_new();
    length = 0;
  } else if (body->kind == Body::Impl::Bytes) {
    // No stream is needed: the part to send is cut from the bytes further down.
    length = int64_t(body->bytes.size());
  } else if (body->kind == Body::Impl::File) {
    GFile* file = g_file_new_for_path(body->path.c_str());
    GError* err = nullptr;
    // The size is asked of the opened file rather than the path, so both belong to the same file
    // even if the path is replaced meanwhile.
    GFileInputStream* in = g_file_read(file, nullptr, &err);
    if (in) {
      GFileInfo* info =
          g_file_input_stream_query_info(in, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, &err);
      if (info) {
        length = g_file_info_get_size(info);
        g_object_unref(info);
      }
    }
    g_object_unref(file);
    // Either the open or the size query failed; in the second case `in` is open and must be
    // released as well.
    if (!in || length < 0) {
      std::string msg = std::string("cannot read ") + body->path.string() + ": " +
                        (err ? err->message : "unknown size");
      if (err) g_error_free(err);
      if (in) g_object_unref(in);
      finish_error_now(request, msg);
      return;
    }
    stream = G_INPUT_STREAM(in);
  } else {
    stream = G_INPUT_STREAM(g_object_ref(body->stream));
    length = body->length;
  }

  int status = r.status;
  // The part to send is [first, first + count). For an unknown length `count` stays 0 and is not
  // used as a limit, except for HEAD, which sends nothing.
  uint64_t first = 0, count = length >= 0 ? uint64_t(length) : 0;
  const bool ranged_method = method == "GET" || method == "HEAD";
  if (status == 200 && length >= 0 && ranged_method) r.headers.emplace_back("Accept-Ranges", "bytes");
  // Only a plain 200 is cut. A handler that answers with another status, such as its own 206, is
  // passed through as it is.
  if (status == 200 && length >= 0 && ranged_method && range) {
    auto br = parse_range(*range, uint64_t(length));
    if (br.kind == ByteRange::Partial) {
      status = 206;
      first = br.first;
      // `last` is inclusive: first 100 and last 199 of 1000 bytes give a count of 100 and the
      // header "bytes 100-199/1000".
      count = br.last - br.first + 1;
      r.headers.emplace_back("Content-Range", "bytes " + std::to_string(br.first) + "-" +
                                                  std::to_string(br.last) + "/" +
                                                  std::to_string(length));
    } else if (br.kind == ByteRange::Unsatisfiable) {
      status = 416;
      count = 0;
      r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(length));
    }
  }
  // After the range step, so a HEAD request gets the same status and Content-Range as a GET but no
  // body.
  if (method == "HEAD") count = 0;

  // Chooses what WebKit reads. Bytes are sliced in memory; a missing body is the empty stream from
  // above. A whole body goes out untouched if it is long, of unknown length, or can be polled. The
  // rest, meaning ranges, HEAD answers and short files, goes through a LimitedStream that ends
  // after `count` bytes.
  GInputStream* out = nullptr;
  if (body && body->kind == Body::Impl::Bytes) {
    // Copies the body once; `part` then shares that copy, and the new stream keeps it alive after
    // both references here are dropped.
    GBytes* all = g_bytes_new(body->bytes.data(), body->bytes.size());
    GBytes* part = g_bytes_new_from_bytes(all, first, count);
    out = g_memory_input_stream_new_from_bytes(part);
    g_bytes_unref(part);
    g_bytes_unref(all);
  } else if (!body) {
    out = stream;
    stream = nullptr;
  } else if (const bool whole = first == 0 && method != "HEAD" && (length < 0 || int64_t(count) == length);
             whole && (length < 0 || count > kReadAheadUpTo ||
                       (G_IS_POLLABLE_INPUT_STREAM(stream) &&
                        g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream))))) {
    // Read without a thread already, or too long to read ahead: as it is.
    out = stream;
    stream = nullptr;
  } else {
    // A range that starts at 0 needs no seek, so even a stream that cannot seek can serve it.
    if (first > 0) {
      GError* err = nullptr;
      if (!G_IS_SEEKABLE(stream) ||
          !g_seekable_seek(G_SEEKABLE(stream), goffset(first), G_SEEK_SET, nullptr, &err)) {
        std::string msg = err ? err->message : "the body cannot seek";
        if (err) g_error_free(err);
        g_object_unref(stream);
        finish_error_now(request, "cannot answer the range: " + msg);
        return;
      }
    }
    // Holds its own reference to `stream`; the one held here is released just below.
    out = limited_stream_new(stream, count);
  }
  if (stream) g_object_unref(stream);

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : r.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
  // Once headers are set WebKit ignores the response's content type: it must be a header.
  if (!has_header(r.headers, "Content-Type") && status != 416)
    soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  // Left out for HEAD, where `count` was set to 0 and would misstate the size of the body.
  if (length >= 0 && method != "HEAD")
    soup_message_headers_set_content_length(headers, goffset(count));

  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(out, length >= 0 ? gint64(count) : -1);
  // Set from the local `status`, which may have become 206 or 416, not from `r.status`.
  webkit_uri_scheme_response_set_status(response, guint(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  // The response takes ownership of `headers`, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(out);
}

}  // namespace

Responder::Responder(std::shared_ptr<State> s) : state_(std::move(s)) {}
// Leaves the source without a state, which makes its destructor and its answers do nothing.
Responder::Responder(Responder&&) noexcept = default;
// Ends the old request through the destructor first: if it was still unanswered, it gets its
// error. A plain member move would drop the old state without telling WebKit and without releasing
// the request.
Responder& Responder::operator=(Responder&& o) noexcept {
  if (this != &o) {
    this->~Responder();
    new (this) Responder(std::move(o));
  }
  return *this;
}

// Guarantees that each request ends: dropped unanswered, it fails with an error. It also gives
// back the reference taken in on_scheme_request(), on the GTK thread whichever thread this runs
// on.
Responder::~Responder() {
  if (!state_) return;
  auto* request = state_->request;
  const bool answered = state_->done.exchange(true);
  ui::post([request, answered] {
    if (!answered) finish_error_now(request, "the request was dropped without an answer");
    g_object_unref(request);
  });
}

// The first respond() or fail() wins; a later call, or one on a moved-from responder, has no
// effect.
void Responder::respond(SchemeResponse r) {
  if (!state_ || state_->done.exchange(true)) return;
  auto* request = state_->request;
  // A reference for the posted work alone, since the responder may be destroyed, and its own
  // reference released, independently of it.
  g_object_ref(request);
  ui::post([request, r = std::move(r), method = state_->method, range = state_->range]() mutable {
    finish_now(request, std::move(r), method, range);
    g_object_unref(request);
  });
}

// Takes the same one-shot flag as respond(), so the two exclude each other.
void Responder::fail(std::string message) {
  if (!state_ || state_->done.exchange(true)) return;
  auto* request = state_->request;
  g_object_ref(request);
  ui::post([request, message = std::move(message)] {
    finish_error_now(request, message);
    g_object_unref(request);
  });
}

// ---- requests from WebKit --------------------------------------------------------------

namespace {

// Reads the whole request body, blocking, in pieces of 16 KiB. A request without a body gives an
// empty vector.
std::vector<uint8_t> read_body(WebKitURISchemeRequest* request) {
  std::vector<uint8_t> out;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return out;
  constexpr size_t kMax = 64 * 1024 * 1024;
  uint8_t buf[16384];
  for (;;) {
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
    if (out.size() > kMax) break;
  }
  g_object_unref(in);
  return out;
}

// Called by WebKit for each request to a registered scheme; `data` is the Impl given at
// registration. It copies the request into plain values, finds the handler, and passes it the
// request with a responder. From then on the responder alone decides when the request ends.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* ctx = static_cast<WebContext::Impl*>(data);
  SchemeRequest req;
  req.scheme = webkit_uri_scheme_request_get_scheme(request);
  req.uri = webkit_uri_scheme_request_get_uri(request);
  req.path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // WebKit may give no method; the request then counts as a GET.
  req.method = method ? method : "GET";
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer out) {
          static_cast<Headers*>(out)->emplace_back(name, value);
        },
        &req.headers);
  }
  // Copied under the lock and called after it is released, so a handler may itself call
  // register_scheme() or is_own_scheme() without blocking on `mu`.
  SchemeHandler handler;
  {
    std::lock_guard lk(ctx->mu);
    auto it = ctx->schemes.find(req.scheme);
    if (it != ctx->schemes.end()) handler = it->second;
  }
  auto view = view_of(webkit_uri_scheme_request_get_web_view(request));
  // No responder exists yet, so the request is ended directly.
  if (!handler || !view) {
    finish_error_now(request, handler ? "request from an unknown view" : "unknown scheme");
    return;
  }
  req.view_label = view->label();
  req.window_label = view->window_label();
  req.body = read_body(request);

  auto state = std::make_shared<Responder::State>();
  // Keeps the request alive until the responder is destroyed, which may be long after this
  // function returns.
  state->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  state->method = req.method;
  // Read before `req` is moved into the handler.
  state->range = req.header("Range");
  Responder responder(state);
  state.reset();
  try {
    handler(std::move(req), std::move(responder));
  } catch (...) {
    // The responder went into the handler; unanswered, it ends the request with an error
    // when it is dropped during unwinding.
  }
}

}  // namespace

WebContext::WebContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebContext::~WebContext() = default;

WebContext::Impl::~Impl() {
  if (ctx) {
    auto* c = ctx;
    // The destructor may run on any thread, but the WebKit context is released on the GTK thread.
    ui::post([c] { g_object_unref(c); });
  }
}

ContextKind WebContext::kind() const { return impl_->kind; }

void WebContext::register_scheme(const std::string& scheme, SchemeHandler handler) {
  {
    // The handler is stored before WebKit learns of the scheme, so the first request already finds
    // it. The lock is needed because the caller may be on another thread than on_scheme_request().
    std::lock_guard lk(impl_->mu);
    impl_->schemes[scheme] = std::move(handler);
  }
  auto* c = impl_->ctx;
  auto* self = impl_.get();
  ui::post([c, self, scheme] {
    webkit_web_context_register_uri_scheme(c, scheme.c_str(), on_scheme_request, self, nullptr);
    auto* sec = webkit_web_context_get_security_manager(c);
    // Secure: pages loaded over https may use the scheme without it counting as mixed content.
    // CORS-enabled, below: pages of other origins may request it under the usual CORS rules.
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
  });
}

// True as soon as register_scheme() has stored the handler, even if the posted registration with
// WebKit has not run yet.
bool WebContext::is_own_scheme(std::string_view scheme) const {
  std::lock_guard lk(impl_->mu);
  return impl_->schemes.contains(scheme);
}

}  // namespace avelin::webview
