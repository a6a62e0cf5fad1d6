// Byte streams of uploads and downloads: the caller's stream (a script's file
// object, see modules/db/file_stream.h) behind one callback, and the chunk
// runs that carry file data in a message: u16 count, then that many bytes.
//
// The library never owns a stream: ctx stays the caller's, is only passed
// back to the callback, and must outlive every use of the source or sink.
// A callback that fails returns -1 and keeps the reason itself (a Python
// exception stays set); the library then stops using the stream, passes the
// failure up and queues nothing for the request it was building.
#pragma once
#include <cstdint>

struct cx_msg;
struct cxdb_reply;

struct cxdb_source {
    void *ctx;
    // Copies up to n bytes into buf and returns their count: fewer than n
    // only at the end of the data (0 once the end is reached), or -1 when the
    // stream failed. Never more than n.
    int64_t (*read)(void *ctx, uint8_t *buf, uint32_t n);
};

struct cxdb_sink {
    void *ctx;
    // Takes all n bytes of buf: 0, or -1 when the stream failed.
    int (*write)(void *ctx, const uint8_t *buf, uint32_t n);
};

// Largest chunk of file data in one chunk run.
#define CXDB_CHUNK_SIZE 4096u

namespace cxdb {

class Writer;

enum class Fill : int8_t {
    failed = -1,  // the source failed: the message must not be queued
    more = 0,     // the budget is used up; the source may hold more
    end = 1,      // the source ended
};

// Appends the next bytes of src to w as chunks of at most CXDB_CHUNK_SIZE
// bytes, each behind its u16 count, until `budget` bytes are written or the
// source ends (a read that gives fewer bytes than asked for; a read of 0
// bytes adds no chunk). The message must have room for the budget and two
// bytes per chunk.
Fill put_chunks(Writer &w, const cxdb_source &src, uint32_t budget);

// Gives the chunks from m's cursor to the end of the message to sink in one
// write of their joined bytes (none when they hold no bytes; a last byte too
// short for a count ends the run): 1 when all of them were written, 0 when a
// chunk is cut short by the end of the message (the chunks before it are
// written), -1 when the sink failed.
int get_chunks(cx_msg *m, const cxdb_sink &sink);

// One reply of a download: the first (*size 0) carries the u32 total size,
// read into *size; every reply then carries chunks, which go to sink as
// get_chunks gives them. 1 when the whole reply was taken, 0 when r is no
// data reply, lacks the total size or has a chunk cut short, -1 when the sink
// failed; 0 without a sink or size. The caller counts the bytes and decides
// when the download is done.
int download_step(const cxdb_reply *r, const cxdb_sink *sink, uint32_t *size);

}  // namespace cxdb
