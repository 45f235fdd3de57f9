#pragma once
// The main of a benchmark program that needs the toolkit but no windows: a
// console application object, only warnings and errors on standard error,
// and the benchmark library's own arguments read.

#include <functional>

// `run` runs the benchmarks (RunSpecifiedBenchmarks inside whatever it sets
// up) and gives the exit code. 2 when the toolkit does not start, 1 for an
// argument the benchmark library does not know.
int benchConsoleMain(int argc, char** argv, const std::function<int()>& run);
