// Decoding a system overview and a statistics graph spread over as many
// messages as they take: time per record at 1 000 to 100 000 records,
// stated against the time per record at 1 000 (flat is 1.00).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ratio.h"
#include "cx_alloc.h"
#include "cx_endian.h"
#include "cx_msg.h"
#include "cxdb.h"
#include "cxdb_overview.h"
#include "cxdb_stat.h"

namespace {

// Data replies built once, each read from its start again per decode.
class Replies {
public:
    ~Replies() {
        for (cxdb_reply *r : replies_) cxdb_reply_free(r);
    }
    // Starts a new reply whose body begins with the header and `lead`.
    void start(const std::vector<uint8_t> &lead) {
        body_.assign({0, 0, 0, 1, 0, 0, 0, 2});
        body_.insert(body_.end(), lead.begin(), lead.end());
    }
    // Appends a record, starting a new reply (with `lead`) when it does not fit.
    void add(const std::vector<uint8_t> &record, const std::vector<uint8_t> &lead) {
        if (body_.size() + record.size() > CX_MSG_BODY_MAX) {
            finish();
            start(lead);
        }
        body_.insert(body_.end(), record.begin(), record.end());
    }
    void finish() {
        cx_msg *m = cx_msg_new(0x21000);
        memcpy(m->body, body_.data(), body_.size());
        m->length = (uint16_t)body_.size();
        replies_.push_back(cxdb_reply_parse(m));
        starts_.push_back(m->cursor);
    }
    const std::vector<cxdb_reply *> &rewound() {
        for (size_t i = 0; i < replies_.size(); ++i) replies_[i]->msg->cursor = starts_[i];
        return replies_;
    }
    std::vector<uint8_t> body_;

private:
    std::vector<cxdb_reply *> replies_;
    std::vector<uint16_t> starts_;
};

struct Wire {
    std::vector<uint8_t> b;
    Wire &u8(uint8_t v) { b.push_back(v); return *this; }
    Wire &u32(uint32_t v) {
        b.resize(b.size() + 4);
        cx::put_be32(b.data() + b.size() - 4, v);
        return *this;
    }
    Wire &str(const std::string &s) {
        u32((uint32_t)s.size() + 1);
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        return *this;
    }
};

std::string system_id(uint32_t i) {
    char id[16];
    snprintf(id, sizeof id, "s%u", i);
    return id;
}

// n systems, then one value for each, every value in a later reply than its system.
void BM_system_overview(benchmark::State &state) {
    const auto n = (uint32_t)state.range(0);
    // The count at the front of each reply of systems is set once the reply is full.
    Replies rs;
    auto lead = Wire().u32(0).b;
    rs.start(lead);
    uint32_t in_reply = 0;
    auto patch = [&] { cx::put_be32(rs.body_.data() + 8, in_reply); };
    for (uint32_t i = 0; i < n; ++i) {
        auto rec = Wire().str(system_id(i)).str("name").str("host").str("").str("").str("12.3").str("r1").b;
        if (rs.body_.size() + rec.size() > CX_MSG_BODY_MAX) {
            patch();
            rs.finish();
            rs.start(lead);
            in_reply = 0;
        }
        rs.body_.insert(rs.body_.end(), rec.begin(), rec.end());
        ++in_reply;
    }
    patch();
    rs.finish();
    rs.start(lead);
    for (uint32_t i = 0; i < n; ++i) rs.add(Wire().str(system_id(i)).u32(i).str("load").b, lead);
    rs.finish();
    for (auto _ : state) {
        cxdb_system_overview_systems result{};
        for (cxdb_reply *r : rs.rewound()) cxdb_system_overview_list_handle(r, &result);
        benchmark::DoNotOptimize(result.systems);
        cxdb_system_overview_list_free(&result);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_system_overview)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// n points of two values each.
void BM_stat_graph(benchmark::State &state) {
    const auto n = (uint32_t)state.range(0);
    Replies rs;
    rs.start(Wire().u32(0).b);
    for (uint32_t i = 0; i < n; ++i)
        rs.add(Wire().u32(0x3).u8(2).u32(0).u8(0).u32(i).u32(0x3f800000).u32(0x40000000).b, {});
    rs.finish();
    for (auto _ : state) {
        cxdb_graph_result *g = nullptr;
        for (cxdb_reply *r : rs.rewound()) g = cxdb_stat_graph_handle(r, g);
        benchmark::DoNotOptimize(g);
        cxdb_stat_graph_free(g);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_stat_graph)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    cx_lib_init(0);
    return cxbench::run(argc, argv, [](const cxbench::RecordingReporter &r) {
        cxbench::print_scaling(r, "BM_system_overview", 1000, "system overview decode, time per system at");
        cxbench::print_scaling(r, "BM_stat_graph", 1000, "graph decode, time per point at");
    });
}
