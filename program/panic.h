// Fatal start-up failures. A panic unwinds to the edge of its thread, where start-up writes
// the standard report: "thread 'NAME' panicked at FILE:LINE:COLUMN:" and the message.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#if !__has_builtin(__builtin_COLUMN)
#include <source_location>
#endif

namespace quillmoor::program {

// Where a panic was raised: as a default argument, current() takes the place of its caller.
// The build names the program's files from the project's root ("program/startup.cpp").
// clang 14 cannot compile libstdc++'s std::source_location (it lacks the builtin behind it),
// and g++ 12 has no __builtin_COLUMN, so each compiler fills the place its own way.
struct SourcePlace {
  const char* file = "";
  unsigned line = 0;
  unsigned column = 0;

#if __has_builtin(__builtin_COLUMN)
  static constexpr SourcePlace current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                       unsigned column = __builtin_COLUMN()) {
    return {file, line, column};
  }
#else
  static constexpr SourcePlace current(std::source_location where = std::source_location::current()) {
    return {where.file_name(), where.line(), where.column()};
  }
#endif
};

struct Panic {
  std::string message;
  SourcePlace where;
};

[[noreturn]] inline void panic(std::string message, SourcePlace where = SourcePlace::current()) {
  throw Panic{std::move(message), where};
}

// Writes the standard panic report of the named thread.
void write_panic_report(std::FILE* err, std::string_view thread, const Panic& panic);

}  // namespace quillmoor::program
