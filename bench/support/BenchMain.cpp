// The main of every benchmark program: Google Benchmark's run with repetitions interleaved,
// then the program's ratio lines (Ratio.h).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/support/Ratio.h"

namespace {

struct Figure {
    std::string what;
    std::string measured;
    std::string baseline;
    double goal;
    vedbench::Time time;
};

// Figures are declared by static objects of the program, before main.
std::vector<Figure>& figures() {
    static auto* declared = new std::vector<Figure>;
    return *declared;
}

// The console report, and each benchmark's seconds per iteration, real and CPU, one entry a
// repetition. Coloured only on a terminal: the library's own colour setting reaches only the
// reporter it makes itself, and escape codes in piped output would start the lines a reader
// looks for.
class TimingReporter : public benchmark::ConsoleReporter {
public:
    TimingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            const auto iterations = static_cast<double>(run.iterations);
            secondsPerIteration_[vedbench::Time::real][run.run_name.function_name].push_back(run.real_accumulated_time /
                                                                                             iterations);
            secondsPerIteration_[vedbench::Time::cpu][run.run_name.function_name].push_back(run.cpu_accumulated_time /
                                                                                            iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median of that benchmark's repetitions; negative when it did not run.
    double median(const std::string& name, vedbench::Time time) const {
        const auto& benchmarks = secondsPerIteration_.at(time);
        auto found = benchmarks.find(name);
        if (found == benchmarks.end() || found->second.empty()) return -1;
        std::vector<double> times = found->second;
        std::sort(times.begin(), times.end());
        const size_t middle = times.size() / 2;
        return times.size() % 2 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
    }

private:
    std::map<vedbench::Time, std::map<std::string, std::vector<double>>> secondsPerIteration_{
        {vedbench::Time::real, {}}, {vedbench::Time::cpu, {}}};
};

}  // namespace

vedbench::Ratio::Ratio(std::string what, std::string measured, std::string baseline, double goal, Time time) {
    figures().push_back({std::move(what), std::move(measured), std::move(baseline), goal, time});
}

int main(int argc, char** argv) {
    // Later arguments win, so the command line can still turn interleaving off.
    std::vector<char*> arguments{argv[0], const_cast<char*>("--benchmark_enable_random_interleaving=true")};
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;

    TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    int status = 0;
    for (const Figure& figure : figures()) {
        const double measured = reporter.median(figure.measured, figure.time);
        const double baseline = reporter.median(figure.baseline, figure.time);
        if (measured < 0 || baseline <= 0) {
            std::printf("ratio %s: missing\n", figure.what.c_str());
            status = 1;
            continue;
        }
        std::printf("ratio %s: %.2f (goal <= %g)\n", figure.what.c_str(), measured / baseline, figure.goal);
    }
    return status;
}
