#pragma once

#include <cstdio>
#include <cstdlib>

// A property a fuzz target holds the code to: when it fails, the condition and its place go to
// standard error and the process aborts, which libFuzzer takes as a finding and saves the input.
#define FUZZ_CHECK(condition)                                                                      \
  do {                                                                                             \
    if (!(condition)) {                                                                            \
      std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                                \
    }                                                                                              \
  } while (false)
