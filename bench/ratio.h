// Benchmarks state their figures as ratios against a baseline measured in
// the same run: a console reporter that also keeps each run's figures, a
// ratio printer, and the main that runs everything and prints the ratios.
#pragma once
#include <benchmark/benchmark.h>

#include <compare>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace cxbench {

// One benchmark run: function, its arguments and the aggregate ("" for a
// plain run, "median" or "mean" with repetitions).
struct RunKey {
    std::string function, args, aggregate;
    auto operator<=>(const RunKey &) const = default;
};

struct Figures {
    double ns = 0;                // adjusted real time per iteration
    double bytes_per_second = 0;  // 0 when the benchmark sets no byte count
};

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<RunKey, Figures> figures;

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred) continue;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median" && r.aggregate_name != "mean")
                continue;
            Figures f{r.GetAdjustedRealTime(), 0};
            if (auto it = r.counters.find("bytes_per_second"); it != r.counters.end()) f.bytes_per_second = it->second;
            figures[{r.run_name.function_name, r.run_name.args, r.aggregate_name}] = f;
        }
    }
};

enum class Measure { Time, Throughput };

// Prints subject / baseline for every argument and aggregate that both ran.
inline void print_ratio(const RecordingReporter &rep, const std::string &subject, const std::string &baseline,
                        Measure measure, const char *label) {
    for (const auto &[key, f] : rep.figures) {
        if (key.function != subject) continue;
        auto base = rep.figures.find({baseline, key.args, key.aggregate});
        if (base == rep.figures.end()) continue;
        double num = measure == Measure::Time ? f.ns : f.bytes_per_second;
        double den = measure == Measure::Time ? base->second.ns : base->second.bytes_per_second;
        if (num <= 0 || den <= 0) continue;
        std::printf("%s%s%s%s%s: %.2f\n", label, key.args.empty() ? "" : " ", key.args.c_str(),
                    key.aggregate.empty() ? "" : " ", key.aggregate.c_str(), num / den);
    }
}

// Runs the registered benchmarks, then hands the figures to report.
template <class Report>
int run(int argc, char **argv, Report report) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    report(reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace cxbench
