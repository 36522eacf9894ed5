// Fatal start-up failures. A panic unwinds to the edge of its thread, where start-up writes
// the standard report: "thread 'NAME' panicked at FILE:LINE:COLUMN:" and the message.
#pragma once

#include <cstdio>
#include <source_location>
#include <string>
#include <string_view>

namespace quillmoor::program {

struct Panic {
  std::string message;
  std::source_location where;
};

[[noreturn]] inline void panic(std::string message, std::source_location where = std::source_location::current()) {
  throw Panic{std::move(message), where};
}

// The source path from the project's root on ("src/main/startup.cpp").
std::string_view project_relative(std::string_view file);

// Writes the standard panic report of the named thread.
void write_panic_report(std::FILE* err, std::string_view thread, const Panic& panic);

}  // namespace quillmoor::program
