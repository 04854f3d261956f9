/*
 * Packs and unpacks byte buffers through brotli's streaming calls, and builds the reading of one
 * message's MIME text on them. A read fetches the bytes and their flag in one query, so the two
 * belong together. Flagged bytes are unpacked and returned; the others are returned as read, after
 * an attempt to write them back packed. Failures of that attempt are only logged, so they don't
 * reach the caller.
 */
#include "message/mimeheaders.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <sqlite3.h>

#include <memory>

#include "context/context.hpp"
#include "log/log.hpp"
#include "sql/pool/connection.hpp"

namespace avelin {

namespace {
constexpr size_t kBufSize = 4096;
}

Result<std::vector<uint8_t>> buf_compress(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out;
  // Brotli would write a short stream even for no input, so the early return is what keeps empty
  // text at zero bytes.
  if (bytes.empty()) return out;
  std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> enc(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), BrotliEncoderDestroyInstance);
  if (!enc) return fail("brotli encoder could not be created");
  uint32_t quality = bytes.size() > 1'000'000 ? 4 : 6;
  if (!BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_QUALITY, quality) ||
      !BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_LGWIN, 22))
    return fail("brotli encoder refused its parameters");
  size_t avail_in = bytes.size();
  const uint8_t* next_in = bytes.data();
  uint8_t buf[kBufSize];
  while (true) {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    // The whole input is in memory, so FINISH is passed from the first round. Each call advances
    // next_in and next_out itself; what lies between buf and next_out is this round's output, at
    // most 4096 bytes.
    if (!BrotliEncoderCompressStream(enc.get(), BROTLI_OPERATION_FINISH, &avail_in, &next_in,
                                     &avail_out, &next_out, nullptr))
      return fail("brotli compression failed");
    out.insert(out.end(), buf, next_out);
    // Finished means that the input is used up and the output fully drained. A result of 10,000
    // bytes therefore needs at least three rounds.
    if (BrotliEncoderIsFinished(enc.get())) break;
  }
  return out;
}

Result<std::vector<uint8_t>> buf_uncompress(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out;
  if (bytes.empty()) return out;
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!dec) return fail("brotli decoder could not be created");
  size_t avail_in = bytes.size();
  const uint8_t* next_in = bytes.data();
  uint8_t buf[kBufSize];
  while (true) {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    auto rc = BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out,
                                            nullptr);
    // Appended before rc is looked at, because the round that reports success can carry the last
    // bytes.
    out.insert(out.end(), buf, next_out);
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) break;
    // The buffer was full, so a fresh one is offered. A request for more input is not continued:
    // all of it was handed over in the first round.
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // An error, or a stream that ends before it is complete.
    return fail("Invalid Data");
  }
  return out;
}

Result<std::vector<uint8_t>> get_mime_headers(Context& ctx, MsgId id) {
  AV_TRY(auto sid, msg_id_sql(id));
  struct Stored {
    std::vector<uint8_t> bytes;
    bool compressed = false;
  };
  AV_TRY(auto stored,
         ctx.sql.query_row("SELECT mime_headers, mime_compressed FROM msgs WHERE id=?", {sid},
                           [](const Row& row) -> Result<Stored> {
                             Stored s;
                             // The raw statement is used because the column holds text in
                             // unconverted rows and a blob in converted ones, and both must be
                             // read as plain bytes.
                             sqlite3_stmt* st = row.raw();
                             switch (sqlite3_column_type(st, 0)) {
                               case SQLITE_NULL:
                                 break;
                               case SQLITE_TEXT:
                               case SQLITE_BLOB: {
                                 auto p = static_cast<const uint8_t*>(sqlite3_column_blob(st, 0));
                                 int n = sqlite3_column_bytes(st, 0);
                                 // SQLite gives a null pointer for a zero-length blob, and its
                                 // memory lasts only until the statement moves on, hence the check
                                 // and the copy.
                                 if (p) s.bytes.assign(p, p + n);
                                 break;
                               }
                               default:
                                 return std::unexpected(row.invalid_type(0));
                             }
                             AV_TRY(int64_t c, row.get<int64_t>(1));
                             s.compressed = c != 0;
                             return s;
                           }));
  if (stored.compressed) return buf_uncompress(stored.bytes);

  // A row of an older version: store it compressed, but hand out what was read whatever
  // happens to the conversion.
  auto compressed = buf_compress(stored.bytes);
  if (!compressed) {
    log_warn(ctx, "get_mime_headers: buf_compress() failed: " + compressed.error().to_string());
    return std::move(stored.bytes);
  }
  auto updated = ctx.sql.call_write([&](Connection& c) -> Result<void> {
    // NULL and '' both fail the comparison with '', so rows without headers keep flag 0. Testing
    // the flag again leaves a row alone that another reader converted since the query; zero
    // changed rows is no error.
    auto n = c.execute(
        "UPDATE msgs SET mime_headers=?, mime_compressed=1 WHERE id=? AND mime_headers!='' AND "
        "mime_compressed=0",
        {std::span<const uint8_t>(*compressed), sid});
    if (!n) {
      log_warn(ctx, "get_mime_headers: UPDATE failed: " + n.error().to_string());
      // Passing the error on makes the outer check log too, so a failed UPDATE leaves two
      // warnings.
      return std::unexpected(std::move(n).error());
    }
    if (*n > 1) return fail("Compressing the stored headers changed more than one message");
    return ok();
  });
  if (!updated)
    log_warn(ctx,
             "get_mime_headers: failed to update mime_headers: " + updated.error().to_string());
  return std::move(stored.bytes);
}

}  // namespace avelin
