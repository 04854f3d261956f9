// What the benchmarks of views share: the first frame of a view (a snapshot, which the engine
// takes only from a painted frame); their pairs of runs are bench_sql.hpp's alternate_pairs.
#pragma once

#include <benchmark/benchmark.h>
#include <webkit2/webkit2.h>

#include "bench_sql.hpp"
#include "webview/testing.hpp"

namespace avelin::bench {

inline void wait_snapshot(WebKitWebView* view) {
  bool shot = false;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer d) {
        cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
        if (s) cairo_surface_destroy(s);
        *static_cast<bool*>(d) = true;
      },
      &shot);
  webview::testing::pump_until([&] { return shot; });
}

}  // namespace avelin::bench
