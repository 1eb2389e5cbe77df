#include "jpeg/jpeg_writer.h"

namespace vorpex {

// Not built yet: writes nothing and reports the failure.
bool SerializeJpeg(const JpegImage& /*jpg*/, ByteSink /*sink*/,
                   void* /*context*/) {
  return false;
}

}  // namespace vorpex
