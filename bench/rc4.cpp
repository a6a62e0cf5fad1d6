// RC4 throughput of cx_rc4_crypt beside OpenSSL's RC4 on the same buffers.
// On a busy machine run with more repetitions than the default:
//   bench_rc4 --benchmark_repetitions=15
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ratio.h"
#include "cx_random.h"
#ifdef CX_HAVE_OPENSSL
#include <openssl/rc4.h>
#endif

namespace {

const uint8_t kKey[64] = {
    0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10,
    0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0,
    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00,
    0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5, 0x06, 0x17, 0x28, 0x39, 0x4a, 0x5b, 0x6c, 0x7d, 0x8e, 0x9f,
};

// Key setup runs once, before the timed loop, so only keystream generation is measured. The state
// carries on across iterations, encrypting the same buffer in place on each pass.
void BM_cx_rc4(benchmark::State &st) {
    std::vector<uint8_t> buf((size_t)st.range(0), 0x5a);
    cx_rc4_state rc4;
    cx_rc4_init(kKey, sizeof kKey, &rc4);
    for (auto _ : st) {
        cx_rc4_crypt(buf.data(), buf.size(), &rc4);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    // Setting bytes processed gives each run a bytes_per_second figure. RecordingReporter stores
    // that figure and print_ratio divides it when the measure is Throughput.
    st.SetBytesProcessed((int64_t)st.iterations() * st.range(0));
}
BENCHMARK(BM_cx_rc4)->Arg(4096)->Arg(65536);

#ifdef CX_HAVE_OPENSSL
// This is the baseline for the ratio. It uses the same key, fill byte and in-place buffer as
// BM_cx_rc4, so only the cipher code differs between the two.
void BM_openssl_rc4(benchmark::State &st) {
    std::vector<uint8_t> buf((size_t)st.range(0), 0x5a);
    RC4_KEY key;
    RC4_set_key(&key, sizeof kKey, kKey);
    for (auto _ : st) {
        RC4(&key, buf.size(), buf.data(), buf.data());
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed((int64_t)st.iterations() * st.range(0));
}
// These are the same arguments as BM_cx_rc4, so print_ratio finds a baseline run for both 4096 and
// 65536.
BENCHMARK(BM_openssl_rc4)->Arg(4096)->Arg(65536);
#endif

}  // namespace

int main(int argc, char **argv) {
    return cxbench::run(argc, argv, [](const cxbench::RecordingReporter &r) {
        // Without CX_HAVE_OPENSSL the baseline is never registered, so print_ratio finds no
        // matching figures and prints nothing.
        cxbench::print_ratio(r, "BM_cx_rc4", "BM_openssl_rc4", cxbench::Measure::Throughput,
                             "cx_rc4_crypt / OpenSSL throughput, bytes");
    });
}
