/*
 * Both overloads pass just the position to DoNotOptimize; the other members go unread here.
 */
#include <benchmark/benchmark.h>

#include "bench/events/field_read.h"

namespace orvelnet_bench {

void BaselineSink(const FieldRead& field) { benchmark::DoNotOptimize(field.position); }
void BaselineSink(const FormedField& field) { benchmark::DoNotOptimize(field.position); }

}  // namespace orvelnet_bench
