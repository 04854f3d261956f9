#include "webxdc_window/entry_stream.hpp"

#include <algorithm>
#include <optional>

namespace avelin::shell {

namespace {

// The engine hands each piece read to the page's process as a message of its own, and one
// over 4 KiB goes out of line: those piled up in this process while the page took them more
// slowly than the archive unpacked (1.5 GiB with forty reads of a 63 MiB entry). Pieces that
// fit a message inline are held back by the connection to the page's process instead.
constexpr gsize kEntryPieceBytes = 3584;

struct EntryStreamData {
  std::optional<WebxdcEntryReader> entry;
  uint64_t length = 0;
  uint64_t consumed = 0;  // read from the entry
  uint64_t position = 0;  // where the next read starts: a seek only moves this
  std::shared_ptr<void> hold;
};

struct AvEntryStream {
  GInputStream parent;
  EntryStreamData* data;
};

struct AvEntryStreamClass {
  GInputStreamClass parent_class;
};

void av_entry_stream_seekable_init(GSeekableIface* iface);

G_DEFINE_TYPE_WITH_CODE(AvEntryStream, av_entry_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_SEEKABLE, av_entry_stream_seekable_init))

EntryStreamData& data_of(gpointer s) {
  return *reinterpret_cast<AvEntryStream*>(s)->data;
}

void set_error(GError** error, const std::string& text) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, text.c_str());
}

gssize read_some(EntryStreamData& d, void* buffer, gsize count, GError** error) {
  if (!d.entry) return 0;
  auto n = d.entry->read(std::span(static_cast<uint8_t*>(buffer), count));
  if (!n) {
    set_error(error, n.error().to_string());
    return -1;
  }
  d.consumed += *n;
  if (d.consumed > d.length) {
    set_error(error, "the entry is longer than its listing");
    return -1;
  }
  return gssize(*n);
}

// Reads run on a worker thread of the engine's, seeks on the GTK thread: the bytes a seek
// passes over are unpacked by the next read, never by the seek.
gssize stream_read(GInputStream* s, void* buffer, gsize count, GCancellable*, GError** error) {
  auto& d = data_of(s);
  while (d.consumed < d.position) {
    gssize n = read_some(d, buffer, std::min<uint64_t>(count, d.position - d.consumed), error);
    if (n < 0) return -1;
    if (n == 0) {
      set_error(error, "the entry ended early");
      return -1;
    }
  }
  gssize n = read_some(d, buffer, std::min(count, kEntryPieceBytes), error);
  d.position = d.consumed;
  // At the end the entry and its place among the reads in flight go at once, not when the
  // engine lets go of the stream.
  if (n <= 0) {
    d.entry.reset();
    d.hold.reset();
  }
  return n;
}

gboolean stream_close(GInputStream* s, GCancellable*, GError**) {
  auto& d = data_of(s);
  d.entry.reset();
  d.hold.reset();
  return TRUE;
}

goffset stream_tell(GSeekable* s) {
  return goffset(data_of(s).position);
}
gboolean stream_can_seek(GSeekable*) {
  return TRUE;
}

// Forward only: an entry may be compressed.
gboolean stream_seek(GSeekable* s, goffset offset, GSeekType type, GCancellable*, GError** error) {
  auto& d = data_of(s);
  const goffset target = type == G_SEEK_SET   ? offset
                         : type == G_SEEK_CUR ? goffset(d.position) + offset
                                              : -1;
  if (target < goffset(d.position) || uint64_t(target) > d.length) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
                        "only forward seeks within the entry");
    return FALSE;
  }
  d.position = uint64_t(target);
  return TRUE;
}

gboolean stream_can_truncate(GSeekable*) {
  return FALSE;
}
gboolean stream_truncate(GSeekable*, goffset, GCancellable*, GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "read only");
  return FALSE;
}

void stream_finalize(GObject* o) {
  delete reinterpret_cast<AvEntryStream*>(o)->data;
  G_OBJECT_CLASS(av_entry_stream_parent_class)->finalize(o);
}

void av_entry_stream_init(AvEntryStream* s) {
  s->data = new EntryStreamData;
}

void av_entry_stream_class_init(AvEntryStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = stream_close;
}

void av_entry_stream_seekable_init(GSeekableIface* iface) {
  iface->tell = stream_tell;
  iface->can_seek = stream_can_seek;
  iface->seek = stream_seek;
  iface->can_truncate = stream_can_truncate;
  iface->truncate_fn = stream_truncate;
}

}  // namespace

GInputStream* entry_stream_new(WebxdcEntryReader entry, uint64_t length,
                               std::shared_ptr<void> hold) {
  auto* s = static_cast<AvEntryStream*>(g_object_new(av_entry_stream_get_type(), nullptr));
  s->data->entry.emplace(std::move(entry));
  s->data->length = length;
  s->data->hold = std::move(hold);
  return G_INPUT_STREAM(s);
}

}  // namespace avelin::shell
