#pragma once

// What the benchmark programs share: processor time next to wall time, and a
// reporter that keeps each benchmark's mean figures so that a program can print the
// ratio of our work to the git program's at the end.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <map>
#include <string>
#include <vector>

namespace zorvik::test {

// Processor time of this process (all its threads, RUSAGE_SELF) or of its waited-for
// children (RUSAGE_CHILDREN), in milliseconds. Wall time depends on how busy the
// machine is; the work done does not.
inline double cpuMs(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Runs the loop body and records the processor time per iteration as "cpu_ms".
template <typename Body>
void measureWithCpu(benchmark::State& state, int who, Body&& body) {
    const double before = cpuMs(who);
    for (auto _ : state) body();
    state.counters["cpu_ms"] = (cpuMs(who) - before) / double(state.iterations());
}

// Shows every run as usual and keeps, per benchmark name without its arguments, the
// mean real time (in the benchmark's unit) and the "cpu_ms" counter.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const std::string name = run.benchmark_name();
            const std::string key = name.substr(0, name.find('/'));
            times[key] = run.GetAdjustedRealTime();
            if (auto it = run.counters.find("cpu_ms"); it != run.counters.end()) cpu[key] = it->second;
        }
    }
    std::map<std::string, double> times;
    std::map<std::string, double> cpu;
};

}  // namespace zorvik::test
