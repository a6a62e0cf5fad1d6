// Chunk runs of file data between a message and a byte source or sink, and
// the reply step of a download.
#include <algorithm>
#include <cstring>

#include "cx_log.h"
#include "cx_msg.h"
#include "cxdb.h"
#include "cxdb_codec.h"
#include "cxdb_stream.h"

cxdb::Fill cxdb::put_chunks(Writer &w, const cxdb_source &src, uint32_t budget) {
    uint8_t piece[CXDB_CHUNK_SIZE];
    while (budget > 0) {
        uint32_t want = std::min<uint32_t>(budget, sizeof piece);
        int64_t got = src.read(src.ctx, piece, want);
        if (got < 0) return Fill::failed;
        CX_BUG_ON(got > want);
        if (got > 0) w.put((uint16_t)got, Bytes{piece, (uint32_t)got});
        if (got < want) return Fill::end;
        budget -= want;
    }
    return Fill::more;
}

int cxdb::get_chunks(cx_msg *m, const cxdb_sink &sink) {
    // The bytes of one chunk are written from the message itself; those of
    // several are joined here first.
    uint8_t joined[CX_MSG_BODY_MAX];
    const uint8_t *only = nullptr;
    uint32_t total = 0, chunks = 0;
    int result = 1;
    uint16_t n;
    while (cx_msg_get_u16(m, &n)) {
        if (n > cx_msg_left(m)) {
            result = 0;
            break;
        }
        const uint8_t *data = m->body + m->cursor;
        m->cursor += n;
        if (n == 0) continue;
        if (++chunks == 1) only = data;
        else {
            if (chunks == 2) memcpy(joined, only, total);
            memcpy(joined + total, data, n);
        }
        total += n;
    }
    if (total > 0 && sink.write(sink.ctx, chunks == 1 ? only : joined, total) < 0) return -1;
    return result;
}

int cxdb::download_step(const cxdb_reply *r, const cxdb_sink *sink, uint32_t *size) {
    Reader in(r, CXDB_KIND_DATA);
    if (!in || !sink || !sink->write || !size) return 0;
    if (*size == 0 && !in.get(*size)) return 0;
    return get_chunks(in.msg(), *sink);
}
