// Encoding a firewall condition set of 8000 ids against writing the same
// frame bytes with one memcpy, measured in one run and reported as a ratio
// (and per id).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ratio.h"
#include "cx_alloc.h"
#include "cx_list.h"
#include "cx_msg.h"
#include "cx_ringbuf.h"
#include "cxdb.h"
#include "cxdb_fwrule.h"

namespace {

constexpr uint32_t kIds = 8000;

struct Ids {
    cx_list *head = nullptr;
    Ids() {
        for (uint32_t i = 0; i < kIds; ++i) head = cx_list_append(0, head, (void *)(uintptr_t)(i + 1));
    }
    ~Ids() { cx_list_free(head); }
};

struct Handle {
    cxdb_handle *h = cxdb_handle_new();
    ~Handle() { cxdb_handle_free(h); }
};

// The frame the encoder queues, taken from one encoder run.
std::vector<uint8_t> sample_frame(const Ids &ids) {
    Handle hd;
    cxdb_fwrule_condition_set(hd.h, 1, 5, 0, 0, ids.head);
    std::vector<uint8_t> frame(cx_ringbuf_used(hd.h->output));
    cx_ringbuf_read(hd.h->output, frame.data(), (uint32_t)frame.size());
    return frame;
}

void BM_baseline_memcpy(benchmark::State &state) {
    Ids ids;
    std::vector<uint8_t> frame = sample_frame(ids), out(frame.size());
    for (auto _ : state) {
        std::memcpy(out.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_id"] = benchmark::Counter((double)kIds, benchmark::Counter::kIsIterationInvariantRate |
                                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_baseline_memcpy);

// Encoding and queuing; emptying the output buffer (a reset of its
// positions) is timed with it.
void BM_fwrule_condition_set(benchmark::State &state) {
    Ids ids;
    Handle hd;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cxdb_fwrule_condition_set(hd.h, 1, 5, 0, 0, ids.head));
        cx_ringbuf_clear(hd.h->output);
    }
    state.counters["ns_per_id"] = benchmark::Counter((double)kIds, benchmark::Counter::kIsIterationInvariantRate |
                                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_fwrule_condition_set);

}  // namespace

int main(int argc, char **argv) {
    cx_lib_init(0);
    return cxbench::run(argc, argv, [](const cxbench::RecordingReporter &r) {
        cxbench::print_ratio(r, "BM_fwrule_condition_set", "BM_baseline_memcpy", cxbench::Measure::Time,
                             "condition set of 8000 ids, encode+queue / one memcpy of its frame");
    });
}
