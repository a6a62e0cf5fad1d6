// Throughput of the ring buffer against plain memcpy into a buffer of the
// same size, both moving 4 KiB pieces: a batch of pieces is written, then
// read back. Prints the ratio of the two throughputs at the end.
// The baseline calls the C library's memcpy through a pointer the compiler
// cannot see through, as the ring buffer does: with the constant size in
// view it would inline its own copy loop instead.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ratio.h"
#include "cx_alloc.h"
#include "cx_ringbuf.h"

namespace {

constexpr uint32_t kPiece = 4096;
constexpr uint32_t kBufferBytes = 1u << 20;         // 1 MiB, as the I/O object uses
constexpr uint32_t kBatch = kBufferBytes / kPiece;  // pieces written before reading

void *(*volatile library_memcpy)(void *, const void *, size_t) = memcpy;

void BM_RingbufPieces(benchmark::State &state) {
    cx_ringbuf_pool_init(0);
    cx_ringbuf *rb = cx_ringbuf_new(kBufferBytes);
    std::vector<uint8_t> in(kPiece, 0x5A), out(kPiece);
    for (auto _ : state) {
        for (uint32_t i = 0; i < kBatch; i++) cx_ringbuf_write(rb, in.data(), kPiece);
        for (uint32_t i = 0; i < kBatch; i++) cx_ringbuf_read(rb, out.data(), kPiece);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBufferBytes);
    cx_ringbuf_free(rb);
    cx_ringbuf_pool_cleanup();
}

void BM_MemcpyPieces(benchmark::State &state) {
    std::vector<uint8_t> buf(kBufferBytes), in(kPiece, 0x5A), out(kPiece);
    for (auto _ : state) {
        auto copy = library_memcpy;
        for (uint32_t i = 0; i < kBatch; i++) copy(buf.data() + i * kPiece, in.data(), kPiece);
        benchmark::ClobberMemory();
        for (uint32_t i = 0; i < kBatch; i++) copy(out.data(), buf.data() + i * kPiece, kPiece);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBufferBytes);
}

BENCHMARK(BM_MemcpyPieces);
BENCHMARK(BM_RingbufPieces);

}  // namespace

int main(int argc, char **argv) {
    return cxbench::run(argc, argv, [](const cxbench::RecordingReporter &r) {
        cxbench::print_ratio(r, "BM_RingbufPieces", "BM_MemcpyPieces", cxbench::Measure::Throughput,
                             "ring buffer / memcpy throughput");
    });
}
