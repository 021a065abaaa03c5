#pragma once

// The console table, and the wall time of every benchmark kept by its
// arguments and name (the median when repeated) for a summary printed after
// the table.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace marlowick::bench {

class TimesReporter : public benchmark::ConsoleReporter {
 public:
  TimesReporter() : ConsoleReporter(OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!single && run.aggregate_name != "median") continue;
      if (run.error_occurred) continue;
      times_[run.run_name.args][run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    summarise(times_);
  }

 protected:
  using Times = std::map<std::string, std::map<std::string, double>>;  // args -> benchmark -> time in its unit
  virtual void summarise(const Times& times) = 0;

 private:
  Times times_;
};

}  // namespace marlowick::bench
