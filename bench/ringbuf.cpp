// Throughput of the ring buffer against plain memcpy into a buffer of the
// same size, both moving 4 KiB pieces: a batch of pieces is written, then
// read back. Prints the ratio of the two throughputs at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cx_alloc.h"
#include "cx_ringbuf.h"

namespace {

constexpr uint32_t kPiece = 4096;
constexpr uint32_t kBufferBytes = 1u << 20;         // 1 MiB, as the I/O object uses
constexpr uint32_t kBatch = kBufferBytes / kPiece;  // pieces written before reading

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
        for (uint32_t i = 0; i < kBatch; i++) memcpy(buf.data() + i * kPiece, in.data(), kPiece);
        benchmark::ClobberMemory();
        for (uint32_t i = 0; i < kBatch; i++) memcpy(out.data(), buf.data() + i * kPiece, kPiece);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBufferBytes);
}

BENCHMARK(BM_MemcpyPieces);
BENCHMARK(BM_RingbufPieces);

// Keeps each run's throughput so that the ratio can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> bytes_per_second;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) bytes_per_second[r.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ring = reporter.bytes_per_second["BM_RingbufPieces"];
    double plain = reporter.bytes_per_second["BM_MemcpyPieces"];
    if (ring > 0 && plain > 0) printf("ring buffer / memcpy throughput: %.2f\n", ring / plain);
    benchmark::Shutdown();
    return 0;
}
