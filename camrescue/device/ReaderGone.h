#pragma once
// Whether a failed read or open says the reader is gone (pulled, no card,
// dead): such a drive answers no more reads at all, so a pass ends instead of
// trying the rest of it.

#include <cerrno>

namespace camrescue {

inline bool ReaderGoneError(int err) { return err == ENODEV || err == ENXIO || err == ENOMEDIUM; }

}  // namespace camrescue
