#ifndef VORPEX_TOOLS_BINARY_MODE_H_
#define VORPEX_TOOLS_BINARY_MODE_H_

#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace vorpex {

// The standard streams must pass 0x0A and 0x1A unchanged. Only Windows
// translates them; POSIX streams are always binary.
inline void SetBinaryMode(FILE* stream) {
#if defined(_WIN32)
  _setmode(_fileno(stream), _O_BINARY);
#else
  (void)stream;
#endif
}

}  // namespace vorpex

#endif  // VORPEX_TOOLS_BINARY_MODE_H_
