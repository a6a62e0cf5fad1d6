// Feeds arbitrary bytes in pieces through a ring buffer into the frame
// readers, and decodes the messages they give with every field code.
//
// Input: a list of operations, each one control byte followed by its operands:
//   op % 4 == 0: append the next (op >> 2) + 1 bytes of the input to the stream
//   op % 4 == 1: append a run: u16 count, one byte value (reaches large frames)
//   op % 4 == 2: take one frame with the reader chosen by (op >> 2) % 3
//   op % 4 == 3: set the decode parameters: string capacity, byte-field count
// At the end every complete frame left is taken. The first 32 messages of an
// input are decoded; an input stops after 512 messages.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "cx_msg.h"
#include "cx_ringbuf.h"

namespace {

#define CHECK(c) \
    do {         \
        if (!(c)) __builtin_trap(); \
    } while (0)

struct Input {
    const uint8_t *p;
    size_t n;
    bool take(uint8_t &v) {
        if (!n) return false;
        v = *p++;
        n--;
        return true;
    }
};

struct Params {
    uint32_t capacity = 16;  // string field capacity (at least 1 with a destination)
    uint32_t count = 4;      // byte field size
    uint32_t taken = 0;      // messages taken so far in this input
};

// Inputs can make thousands of tiny frames: the first ones are decoded, and
// an input stops after kMaxTaken messages.
constexpr uint32_t kMaxChecked = 32;
constexpr uint32_t kMaxTaken = 512;

// Runs one field code repeatedly from the start of the body and again near
// its end, until it fails; destinations are exactly as large as the code needs,
// so that any overrun shows.
void decode_with(cx_msg *msg, uint32_t code, const Params &pr, bool with_dst) {
    uint8_t ints[8];
    uint8_t *d = with_dst ? ints : nullptr;
    std::unique_ptr<char[]> str(with_dst ? new char[pr.capacity] : nullptr);
    std::unique_ptr<uint8_t[]> bytes(with_dst ? new uint8_t[pr.count ? pr.count : 1] : nullptr);
    for (uint32_t start : {0u, msg->length > 24u ? msg->length - 24u : 0u}) {
        msg->cursor = (uint16_t)start;
        for (int i = 0; i < 64; i++) {
            uint16_t before = msg->cursor;
            int ok;
            if (code == CX_MSG_STRING) {
                ok = cx_msg_unpack(msg, code, pr.capacity, str.get(), CX_MSG_END);
                if (ok && str) CHECK(strnlen(str.get(), pr.capacity) < pr.capacity);
            } else if (code == CX_MSG_BYTES) {
                ok = cx_msg_unpack(msg, code, pr.count, bytes.get(), CX_MSG_END);
            } else if (code > CX_MSG_BYTES) {
                ok = cx_msg_unpack(msg, code, CX_MSG_U8, d, CX_MSG_END);  // unknown code, then a u8
            } else {
                ok = cx_msg_unpack(msg, code, d, CX_MSG_END);
            }
            CHECK(msg->cursor <= msg->length);
            if (!ok || msg->cursor == before) break;
        }
    }
}

void check_message(cx_msg *msg, Params &pr, cx_ringbuf *echo) {
    CHECK(msg->length <= CX_MSG_BODY_MAX);
    CHECK(msg->cursor == 0);
    if (++pr.taken > kMaxChecked) return;
    for (uint32_t code = CX_MSG_U8; code <= CX_MSG_BYTES + 1; code++) {
        decode_with(msg, code, pr, true);
        decode_with(msg, code, pr, false);
    }
    // A full message framed again reads back the same.
    if (cx_msg_write_msg(echo, msg)) {
        cx_msg *back = cx_msg_read_msg(echo);
        CHECK(back && back->type == msg->type && back->length == msg->length &&
              memcmp(back->body, msg->body, msg->length) == 0);
        cx_msg_free(back);
    }
}

// Takes one frame with the chosen reader; false when none was complete.
bool take_one(cx_ringbuf *rb, uint32_t reader, Params &pr, cx_ringbuf *echo, cx_msg *scratch) {
    switch (reader) {
    case 0: {
        cx_msg *m = cx_msg_read_msg(rb);
        if (!m) return false;
        check_message(m, pr, echo);
        cx_msg_free(m);
        return true;
    }
    case 1: {
        int avail = cx_msg_available(rb);
        if (!cx_msg_read_into(rb, scratch)) {
            CHECK(!avail);
            return false;
        }
        CHECK(avail);
        check_message(scratch, pr, echo);
        return true;
    }
    default: {
        cx_msg *m = cx_msg_read_msg_slimmed(rb);
        if (!m) return false;
        CHECK(m->length <= CX_MSG_BODY_MAX);
        // Only decoding: a slimmed record holds no more than its body.
        if (++pr.taken <= kMaxChecked)
            for (uint32_t code = CX_MSG_U8; code <= CX_MSG_BYTES + 1; code++) decode_with(m, code, pr, true);
        cx_msg_free(m);
        return true;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    Params pr;
    cx_ringbuf *rb = cx_ringbuf_new(0);
    cx_ringbuf *echo = cx_ringbuf_new(0);
    cx_msg *scratch = cx_msg_new(0);
    std::vector<uint8_t> run;
    uint8_t op;
    while (pr.taken < kMaxTaken && in.take(op)) {
        switch (op % 4) {
        case 0: {
            size_t k = std::min<size_t>((op >> 2) + 1, in.n);
            cx_ringbuf_write(rb, in.p, (uint32_t)k);
            in.p += k;
            in.n -= k;
            break;
        }
        case 1: {
            uint8_t hi = 0, lo = 0, v = 0;
            in.take(hi);
            in.take(lo);
            in.take(v);
            run.assign((size_t)hi << 8 | lo, v);
            cx_ringbuf_write(rb, run.data(), (uint32_t)run.size());
            break;
        }
        case 2:
            take_one(rb, (op >> 2) % 3, pr, echo, scratch);
            break;
        default: {
            uint8_t c = 0, n = 0;
            in.take(c);
            in.take(n);
            pr.capacity = (uint32_t)c * 2 + 1;
            pr.count = n;
            break;
        }
        }
    }
    while (pr.taken < kMaxTaken && take_one(rb, 0, pr, echo, scratch)) {
    }
    // Whatever is left is an incomplete frame.
    if (pr.taken < kMaxTaken) CHECK(!cx_msg_available(rb));
    cx_msg_free(scratch);
    cx_ringbuf_free(echo);
    cx_ringbuf_free(rb);
    return 0;
}
