/* The C test programs' one assertion: CHECK(condition) reports a failed
 * condition with its place and counts it; main exits non-zero when any failed. */
#ifndef QUELTO_TESTS_CHECK_H
#define QUELTO_TESTS_CHECK_H

#include <stdio.h>
#include <stdlib.h>

static int failures = 0;

#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

/* main's result. */
static inline int check_result(void) {
  if (failures == 0) return EXIT_SUCCESS;
  fprintf(stderr, "%d check(s) failed\n", failures);
  return EXIT_FAILURE;
}

#endif
