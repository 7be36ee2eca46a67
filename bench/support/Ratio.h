#pragma once
// vedbench::Ratio: a figure of a benchmark program, one benchmark's time against another's
// from the same run. The program's main (BenchMain.cpp) runs every benchmark, repetitions
// of different benchmarks interleaved at random so that a busy machine slows both sides
// alike, then prints one line per figure, in the order they were declared:
//
//   ratio <what>: <x> (goal <= <goal>)
//
// where x is the median real time per iteration of `measured` over that of `baseline`
// (benchmark names as registered, without arguments), or, for a figure of Time::cpu, the
// median CPU time (the process's, with benchmarks registered ->MeasureProcessCPUTime(), so
// that work handed to other threads counts). A figure whose benchmarks did not both run
// prints "ratio <what>: missing" and the program fails.
//
// Declare figures at namespace scope, beside the benchmarks:
//   const vedbench::Ratio requestLayer("request layer vs libcurl", "BM_RequestLayer", "BM_Libcurl", 1.2);

#include <string>

namespace vedbench {

enum class Time { real, cpu };

struct Ratio {
    Ratio(std::string what, std::string measured, std::string baseline, double goal, Time time = Time::real);
};

}  // namespace vedbench
