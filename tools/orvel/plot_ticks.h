// Where a chart's axes get their ticks: values at round numbers (1, 2 or 5
// times a power of ten) and times at calendar boundaries of the local
// wall-clock (whole seconds, minutes, hours, midnights, Mondays, firsts of a
// month, New Year), with the labels that go under them.
//
// Threads: any thread; no state. Failure: none beyond std::bad_alloc.
#pragma once

#include <string>
#include <vector>

#include "orvelnet/table/date_time.h"

namespace orvel {

// Round ticks over a value range. Intentionally copyable.
struct ValueTicks {
  double step = 0;                  // the distance between neighbouring ticks
  std::vector<double> values;       // ascending, every one within [low, high]
  std::vector<std::string> labels;  // one per value, all with the same decimals
};

// About `maxTicks` (at least 2) round ticks within [low, high]. REQUIRES
// low < high, both finite. Never fewer than two ticks.
ValueTicks RoundValueTicks(double low, double high, int maxTicks);

// One tick of the time axis. `lines[0]` names the tick at its step's unit
// ("12:00", "Mar 4", "Mar", "2024"); a second line gives the date or year
// where it changed since the tick before (and at the first tick), so a reader
// never has to guess which day an hour belongs to.
struct TimeTick {
  ORVELNetLib::DateTime at;
  std::vector<std::string> lines;
};

// Calendar-aligned ticks within [begin, end], at most `maxTicks` of them (the
// finest calendar step that stays within it). REQUIRES begin < end.
std::vector<TimeTick> CalendarTicks(ORVELNetLib::DateTime begin, ORVELNetLib::DateTime end,
                                    int maxTicks);

}  // namespace orvel
