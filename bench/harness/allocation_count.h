// Counts the program's heap allocations, for benchmarks whose goal is none
// once a scene runs. A benchmark that includes this header is linked with
// allocation_count.cpp, which replaces the global allocation functions for
// the whole program.
#pragma once

#include <cstdint>

namespace harness {

// Allocations so far, for the difference around a measured stretch.
std::uint64_t Allocations();

}  // namespace harness
