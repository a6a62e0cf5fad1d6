// Benchmarks state their figures as ratios against a baseline measured in
// the same run: a console reporter that also keeps each repetition's
// figures, a ratio printer (min/median/max over the repetitions), and the
// main that runs everything and prints the ratios.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <compare>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace cxbench {

// Repetitions of every benchmark unless the command line sets them; they
// run interleaved, so a change in machine load touches all alike.
inline constexpr const char *kDefaultRepetitions = "--benchmark_repetitions=5";
inline constexpr const char *kInterleave = "--benchmark_enable_random_interleaving=true";

// One benchmark: function and arguments.
struct RunKey {
    std::string function, args;
    auto operator<=>(const RunKey &) const = default;
};

struct Figures {
    double ns = 0;                // adjusted real time per iteration
    double bytes_per_second = 0;  // 0 when the benchmark sets no byte count
};

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that a saved report is plain text.
    RecordingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    // The figures of each repetition, by repetition index.
    std::map<RunKey, std::map<int64_t, Figures>> figures;

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            Figures f{r.GetAdjustedRealTime(), 0};
            if (auto it = r.counters.find("bytes_per_second"); it != r.counters.end()) f.bytes_per_second = it->second;
            figures[{r.run_name.function_name, r.run_name.args}][r.repetition_index] = f;
        }
    }
};

enum class Measure { Time, Throughput };

// Prints subject / baseline for every argument both ran with: the ratio of
// each repetition to the baseline's repetition of the same index, as
// min/median/max over the repetitions.
inline void print_ratio(const RecordingReporter &rep, const std::string &subject, const std::string &baseline,
                        Measure measure, const char *label) {
    auto value = [measure](const Figures &f) { return measure == Measure::Time ? f.ns : f.bytes_per_second; };
    for (const auto &[key, runs] : rep.figures) {
        if (key.function != subject) continue;
        auto base = rep.figures.find({baseline, key.args});
        if (base == rep.figures.end()) continue;
        std::vector<double> ratios;
        for (const auto &[index, f] : runs) {
            auto b = base->second.find(index);
            if (b == base->second.end() || value(f) <= 0 || value(b->second) <= 0) continue;
            ratios.push_back(value(f) / value(b->second));
        }
        if (ratios.empty()) continue;
        std::sort(ratios.begin(), ratios.end());
        size_t n = ratios.size();
        double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
        std::printf("%s%s%s: %.2f/%.2f/%.2f (min/median/max of %zu runs)\n", label, key.args.empty() ? "" : " ",
                    key.args.c_str(), ratios.front(), median, ratios.back(), n);
    }
}

// Prints, for each argument n of function (a record count), its time per
// record against the time per record at the argument `base` of the same
// function, repetition by repetition, as min/median/max: 1.00 means flat.
inline void print_scaling(const RecordingReporter &rep, const std::string &function, int64_t base,
                          const char *label) {
    auto base_runs = rep.figures.find({function, std::to_string(base)});
    if (base_runs == rep.figures.end()) return;
    for (const auto &[key, runs] : rep.figures) {
        if (key.function != function) continue;
        const double n = std::stod(key.args);
        std::vector<double> ratios;
        for (const auto &[index, f] : runs)
            if (auto b = base_runs->second.find(index); b != base_runs->second.end() && b->second.ns > 0)
                ratios.push_back((f.ns / n) / (b->second.ns / (double)base));
        if (ratios.empty()) continue;
        std::sort(ratios.begin(), ratios.end());
        size_t k = ratios.size();
        double median = k % 2 ? ratios[k / 2] : (ratios[k / 2 - 1] + ratios[k / 2]) / 2;
        std::printf("%s %s / %lld: %.2f/%.2f/%.2f (min/median/max of %zu runs)\n", label, key.args.c_str(),
                    (long long)base, ratios.front(), median, ratios.back(), k);
    }
}

// Runs the registered benchmarks, then hands the figures to report.
template <class Report>
int run(int argc, char **argv, Report report) {
    std::vector<char *> args(argv, argv + argc);
    auto given = [&](const char *flag) {
        size_t len = std::strchr(flag, '=') - flag;
        return std::any_of(args.begin() + 1, args.end(), [&](char *a) { return std::strncmp(a, flag, len) == 0; });
    };
    for (const char *flag : {kDefaultRepetitions, kInterleave})
        if (!given(flag)) args.push_back(const_cast<char *>(flag));
    int count = (int)args.size();
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    report(reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace cxbench
