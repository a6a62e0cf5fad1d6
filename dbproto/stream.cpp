// Chunk runs of file data between a message and a byte source or sink.
#include <algorithm>

#include "cx_log.h"
#include "cx_msg.h"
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
    uint16_t n;
    while (cx_msg_get_u16(m, &n)) {
        if (n > m->length - m->cursor) return 0;
        const uint8_t *data = m->body + m->cursor;
        m->cursor += n;
        if (n > 0 && sink.write(sink.ctx, data, n) < 0) return -1;
    }
    return 1;
}
