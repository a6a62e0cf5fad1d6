// Encode-and-queue rate of database requests against the bare frame write
// of the same prebuilt message, measured in one run and reported as ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ratio.h"
#include "cx_alloc.h"
#include "cx_msg.h"
#include "cx_ringbuf.h"
#include "cxdb.h"
#include "cxdb_codec.h"
#include "cxdb_session.h"
#include "cxdb_system.h"

namespace {

// Keeps the output buffer from filling up; the same in every benchmark.
void make_room(cx_ringbuf *rb) {
    if (cx_ringbuf_space(rb) < 2 * (CX_MSG_BODY_MAX + CX_MSG_FRAME_HEADER)) cx_ringbuf_clear(rb);
}

struct Handle {
    cxdb_handle *h = cxdb_handle_new();
    ~Handle() { cxdb_handle_free(h); }
};

void BM_baseline_write_msg(benchmark::State &state) {
    Handle hd;
    // The frame cxdb_ping(h, 1, "hello") builds.
    cx_msg *m = cxdb_request_new(hd.h, 0x10103, 1, nullptr);
    cx_msg_put_string(m, "hello");
    for (auto _ : state) {
        benchmark::DoNotOptimize(cx_msg_write_msg(hd.h->output, m));
        make_room(hd.h->output);
    }
    cx_msg_free(m);
}
BENCHMARK(BM_baseline_write_msg);

void BM_ping(benchmark::State &state) {
    Handle hd;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cxdb_ping(hd.h, 1, "hello"));
        make_room(hd.h->output);
    }
}
BENCHMARK(BM_ping);

void BM_features_get(benchmark::State &state) {
    Handle hd;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cxdb_features_get(hd.h, 1));
        make_room(hd.h->output);
    }
}
BENCHMARK(BM_features_get);

}  // namespace

int main(int argc, char **argv) {
    cx_lib_init(0);
    return cxbench::run(argc, argv, [](const cxbench::RecordingReporter &r) {
        using cxbench::Measure;
        cxbench::print_ratio(r, "BM_ping", "BM_baseline_write_msg", Measure::Time, "ping encode+queue / frame write time");
        cxbench::print_ratio(r, "BM_features_get", "BM_baseline_write_msg", Measure::Time,
                             "features_get encode+queue / frame write time");
    });
}
