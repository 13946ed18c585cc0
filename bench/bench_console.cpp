// A console for benchmarks: every key read answers at once with a space, an ordinary key.
#include "platform/services.h"

std::uint8_t console_read_key() { return ' '; }
