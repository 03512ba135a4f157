/*
 * Defines the shared time limits, constant-initialised, so static constructors can read them.
 */
#include "transport/time_limits.h"

namespace drovan {

constinit TimeLimits time_limits;

}  // namespace drovan
