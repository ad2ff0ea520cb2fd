#pragma once
// Wall-clock timing for the benchmark programs: a stopwatch, the time of one call, the median of
// many, and the printed comparison of two medians.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace tessaly::bench {

using Clock = std::chrono::steady_clock;

// Started on construction; reads the time elapsed since then.
class Stopwatch {
 public:
  double ms() const { return elapsed<std::milli>(); }
  double us() const { return elapsed<std::micro>(); }

 private:
  template <typename Unit>
  double elapsed() const {
    return std::chrono::duration<double, Unit>(Clock::now() - m_start).count();
  }

  Clock::time_point m_start = Clock::now();
};

// The wall time of one call of `run`.
template <typename F>
double time_ms(F&& run) {
  const Stopwatch watch;
  run();
  return watch.ms();
}

template <typename F>
double time_us(F&& run) {
  const Stopwatch watch;
  run();
  return watch.us();
}

// The middle sample (of an even count, the upper of the two middle ones); `samples` not empty.
inline double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// The median wall time of `runs` calls of `run`, in milliseconds.
template <typename F>
double median_ms(int runs, F&& run) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) samples.push_back(time_ms(run));
  return median(samples);
}

// One side of a comparison: its name in the output and its samples.
struct Series {
  const char* name;
  const std::vector<double>& samples;
};

// Prints "<name>: <median> <unit>" for `ours` and then `theirs`, with `decimals` decimals, and
// last "ratio: <ours / theirs>" with three.
inline void print_median_ratio(Series ours, Series theirs, const char* unit, int decimals) {
  const double a = median(ours.samples);
  const double b = median(theirs.samples);
  std::printf("%s: %.*f %s\n", ours.name, decimals, a, unit);
  std::printf("%s: %.*f %s\n", theirs.name, decimals, b, unit);
  std::printf("ratio: %.3f\n", a / b);
}

}  // namespace tessaly::bench
