/*
 * Reports a failed check and aborts, so no destructors or atexit handlers run.
 */
#include "jpeg/check.h"

#include <cstdio>
#include <cstdlib>

namespace vorpex {

void ReportCheckFailure(const char* path, int line, const char* function) {
  std::fprintf(stderr, "%s:%d (%s)\n", path, line, function);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vorpex
