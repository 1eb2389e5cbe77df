// The standard sRGB colour profile ("sRGB IEC61966-2.1", 3144 bytes) with its
// rendering intent zeroed: the body of the ICC short code's template.
#ifndef VORPEX_FORMAT_SRGB_ICC_PROFILE_H_
#define VORPEX_FORMAT_SRGB_ICC_PROFILE_H_

#include <cstddef>
#include <cstdint>

namespace vorpex {

constexpr size_t kSrgbIccProfileSize = 3144;
extern const uint8_t kSrgbIccProfile[kSrgbIccProfileSize];

}  // namespace vorpex

#endif  // VORPEX_FORMAT_SRGB_ICC_PROFILE_H_
