// The readers' one idiom for a failed check: the whole section is refused,
// never clamped or guessed at.
#ifndef VORPEX_DEC_READ_CHECK_H_
#define VORPEX_DEC_READ_CHECK_H_

#define VORPEX_CHECK_READ(cond) \
  do {                          \
    if (!(cond)) return false;  \
  } while (0)

#endif  // VORPEX_DEC_READ_CHECK_H_
