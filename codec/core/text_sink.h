// Formatted text into a caller's buffer of fixed capacity, counting the
// length the whole text needs even when it does not fit (as snprintf does),
// so that a caller can measure first and format second.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

struct TextSink {
  char *buffer;
  size_t capacity;
  size_t length = 0;

  void Append(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    char *at = length < capacity ? buffer + length : nullptr;
    size_t room = length < capacity ? capacity - length : 0;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(at, room, format, args);
    va_end(args);
    if (n > 0) length += static_cast<size_t>(n);
  }
};
