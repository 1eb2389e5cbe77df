// The fatal end of internal consistency checks: a check that fails means a
// bug in this program, never bad input, so there is nothing to recover.
#ifndef VORPEX_JPEG_CHECK_H_
#define VORPEX_JPEG_CHECK_H_

namespace vorpex {

// Prints "path:line (function)" to stderr, flushes it and aborts.
[[noreturn]] void ReportCheckFailure(const char* path, int line,
                                     const char* function);

}  // namespace vorpex

#endif  // VORPEX_JPEG_CHECK_H_
