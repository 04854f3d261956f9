#include "webview/testing.hpp"

#include <boost/json/parse.hpp>

#include "webview/internal.hpp"

namespace avelin::webview::testing {

namespace {
struct EvalState {
  std::function<void(Result<Json>)> done;
};
struct SnapState {
  std::function<void(Result<std::vector<uint8_t>>)> done;
};
}  // namespace

void eval(View& view, std::string body, std::function<void(Result<Json>)> done) {
  auto* native = view.impl().view;
  if (!native) return done(fail("the view is gone"));
  webkit_web_view_call_async_javascript_function(
      native, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<EvalState> st(static_cast<EvalState*>(data));
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!v) {
          std::string msg = err ? err->message : "no result";
          if (err) g_error_free(err);
          return st->done(fail(msg));
        }
        Json out;
        if (!jsc_value_is_undefined(v)) {
          char* text = jsc_value_to_json(v, 0);
          std::error_code ec;
          if (text) out = boost::json::parse(text, ec);
          g_free(text);
        }
        g_object_unref(v);
        st->done(std::move(out));
      },
      new EvalState{std::move(done)});
}

void snapshot(View& view, std::function<void(Result<std::vector<uint8_t>>)> done) {
  auto* native = view.impl().view;
  if (!native) return done(fail("the view is gone"));
  webkit_web_view_get_snapshot(
      native, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<SnapState> st(static_cast<SnapState*>(data));
        GError* err = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!surface) {
          std::string msg = err ? err->message : "no snapshot";
          if (err) g_error_free(err);
          return st->done(fail(msg));
        }
        std::vector<uint8_t> png;
        cairo_surface_write_to_png_stream(
            surface,
            [](void* closure, const unsigned char* data, unsigned int length) {
              auto* out = static_cast<std::vector<uint8_t>*>(closure);
              out->insert(out->end(), data, data + length);
              return CAIRO_STATUS_SUCCESS;
            },
            &png);
        cairo_surface_destroy(surface);
        st->done(std::move(png));
      },
      new SnapState{std::move(done)});
}

void pump_until(const std::function<bool()>& pred) {
  while (!pred()) g_main_context_iteration(nullptr, TRUE);
}

Result<Json> eval_wait(View& view, std::string body) {
  std::optional<Result<Json>> out;
  eval(view, std::move(body), [&](Result<Json> r) { out = std::move(r); });
  pump_until([&] { return out.has_value(); });
  return std::move(*out);
}

Result<std::vector<uint8_t>> snapshot_wait(View& view) {
  std::optional<Result<std::vector<uint8_t>>> out;
  snapshot(view, [&](Result<std::vector<uint8_t>> r) { out = std::move(r); });
  pump_until([&] { return out.has_value(); });
  return std::move(*out);
}

}  // namespace avelin::webview::testing
