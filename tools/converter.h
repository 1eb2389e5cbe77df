#ifndef VORPEX_TOOLS_CONVERTER_H_
#define VORPEX_TOOLS_CONVERTER_H_

#include <cstdint>
#include <cstdio>
#include <string>

namespace vorpex {

// Reads `file` to its end. False when the input needs more than 65,536
// chunks of 64 KiB or the stream reports a read error.
bool ReadWholeFile(FILE* file, std::string* bytes);

// ByteSink over a C stream: one fwrite, never retried.
int WriteToFile(void* context, const uint8_t* data, int32_t length);

// One conversion each; both close `input` once it has been read.
bool EncodeFile(FILE* input, FILE* output);
bool DecodeFile(FILE* input, FILE* output);

// The whole program; `argv` as main receives it.
int RunConverter(int argc, char** argv);

}  // namespace vorpex

#endif  // VORPEX_TOOLS_CONVERTER_H_
