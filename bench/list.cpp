// Building lists node by node: appending must cost the same per node
// whatever the length of the list already there. Prepending and reversing
// (the decoders' usual way, O(1) per node in any representation) is the
// baseline; appending by walking to the last node shows the quadratic cost
// that a list without a tail pointer would have.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "ratio.h"
#include "cx_list.h"

namespace {

void *ptr(int64_t i) { return reinterpret_cast<void *>(static_cast<intptr_t>(i)); }

// Seconds per node, shown by the report as time per node.
void per_node(benchmark::State &state) {
    state.counters["per_node"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_Append(benchmark::State &state) {
    cx_list_nodes_init();
    for (auto _ : state) {
        cx_list *l = nullptr;
        for (int64_t i = 0; i < state.range(0); i++) l = cx_list_append(0, l, ptr(i));
        benchmark::DoNotOptimize(l);
        cx_list_free(l);
    }
    per_node(state);
}

void BM_PrependReverse(benchmark::State &state) {
    cx_list_nodes_init();
    for (auto _ : state) {
        cx_list *l = nullptr;
        for (int64_t i = 0; i < state.range(0); i++) l = cx_list_prepend(0, l, ptr(i));
        l = cx_list_reverse(l);
        benchmark::DoNotOptimize(l);
        cx_list_free(l);
    }
    per_node(state);
}

// A reply arriving in messages of 100 records: each message's records are
// built in front, reversed, and joined behind the list so far.
void BM_ConcatMessages(benchmark::State &state) {
    cx_list_nodes_init();
    for (auto _ : state) {
        cx_list *l = nullptr;
        for (int64_t i = 0; i < state.range(0); i += 100) {
            cx_list *part = nullptr;
            for (int64_t k = i; k < i + 100 && k < state.range(0); k++) part = cx_list_prepend(0, part, ptr(k));
            l = cx_list_concat(l, cx_list_reverse(part));
        }
        benchmark::DoNotOptimize(l);
        cx_list_free(l);
    }
    per_node(state);
}

void BM_AppendByWalking(benchmark::State &state) {
    cx_list_nodes_init();
    for (auto _ : state) {
        cx_list *l = nullptr;
        for (int64_t i = 0; i < state.range(0); i++) {
            cx_list *n = cx_list_node_new();
            n->data = ptr(i);
            if (!l) {
                l = n;
                continue;
            }
            cx_list *last = l;
            while (last->next) last = last->next;
            last->next = n;
            n->prev = last;
        }
        benchmark::DoNotOptimize(l);
        cx_list_free(l);
    }
    per_node(state);
}

BENCHMARK(BM_Append)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_PrependReverse)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_ConcatMessages)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_AppendByWalking)->Arg(1000)->Arg(10000);

}  // namespace

int main(int argc, char **argv) {
    return cxbench::run(argc, argv, [](const cxbench::RecordingReporter &r) {
        cxbench::print_ratio(r, "BM_Append", "BM_PrependReverse", cxbench::Measure::Time,
                             "append / prepend+reverse time, nodes");
    });
}
