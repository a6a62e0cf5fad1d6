// Cost of polling for a frame that is not complete yet, against the cost of
// making and releasing a message for each poll, and the cost of reading a
// complete frame. Heap allocations per call are counted through malloc.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ratio.h"
#include "cx_alloc.h"
#include "cx_endian.h"
#include "cx_msg.h"
#include "cx_ringbuf.h"

// Counts every heap allocation of the process; glibc's own entry does the work.
extern "C" void *__libc_malloc(size_t);
static uint64_t g_mallocs;
extern "C" void *malloc(size_t n) {
    g_mallocs++;
    return __libc_malloc(n);
}

namespace {

// A ring buffer holding the header and half the body of a 32 KiB frame.
cx_ringbuf *incomplete_frame() {
    cx_ringbuf *rb = cx_ringbuf_new(0);
    std::vector<uint8_t> part(CX_MSG_FRAME_HEADER + CX_MSG_BODY_MAX / 2);
    cx::put_be32(part.data(), 0x20001);
    cx::put_be16(part.data() + 4, CX_MSG_BODY_MAX);
    cx_ringbuf_write(rb, part.data(), (uint32_t)part.size());
    return rb;
}

void count_allocations(benchmark::State &state, uint64_t before) {
    state.counters["allocs_per_call"] =
        benchmark::Counter(double(g_mallocs - before) / double(state.iterations()));
}

void BM_PollIncompleteFrame(benchmark::State &state) {
    cx_ringbuf *rb = incomplete_frame();
    uint64_t before = g_mallocs;
    for (auto _ : state) benchmark::DoNotOptimize(cx_msg_read_msg(rb));
    count_allocations(state, before);
    cx_ringbuf_free(rb);
}

// Baseline: the same poll when a message is made before the frame is known to be complete.
void BM_PollAllocatingFirst(benchmark::State &state) {
    cx_ringbuf *rb = incomplete_frame();
    uint64_t before = g_mallocs;
    for (auto _ : state) {
        cx_msg *m = cx_msg_new(0);
        benchmark::DoNotOptimize(m);
        benchmark::DoNotOptimize(cx_msg_available(rb));
        cx_msg_free(m);
    }
    count_allocations(state, before);
    cx_ringbuf_free(rb);
}

void BM_ReadCompleteFrame(benchmark::State &state) {
    cx_ringbuf *rb = cx_ringbuf_new(0);
    cx_msg *out = cx_msg_new(0x20001);
    out->length = (uint16_t)state.range(0);
    uint64_t before = g_mallocs;
    for (auto _ : state) {
        cx_msg_write_msg(rb, out);
        cx_msg *in = cx_msg_read_msg(rb);
        benchmark::DoNotOptimize(in);
        cx_msg_free(in);
    }
    count_allocations(state, before);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
    cx_msg_free(out);
    cx_ringbuf_free(rb);
}

BENCHMARK(BM_PollAllocatingFirst);
BENCHMARK(BM_PollIncompleteFrame);
BENCHMARK(BM_ReadCompleteFrame)->Arg(64)->Arg(4096)->Arg(CX_MSG_BODY_MAX);

}  // namespace

int main(int argc, char **argv) {
    cx_lib_init(0);
    return cxbench::run(argc, argv, [](const cxbench::RecordingReporter &r) {
        cxbench::print_ratio(r, "BM_PollIncompleteFrame", "BM_PollAllocatingFirst", cxbench::Measure::Time,
                             "incomplete-frame poll / allocate-first poll time");
    });
}
