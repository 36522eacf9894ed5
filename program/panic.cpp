/*
 * Writes a Panic as the standard report to a stdio stream; a null stream writes nothing.
 */
#include "program/panic.h"

namespace quillmoor::program {

void write_panic_report(std::FILE* err, std::string_view thread, const Panic& panic) {
  if (err == nullptr) return;
  const std::string_view file = panic.where.file;
  // The views are printed with a %.*s precision because a string_view need not end in a NUL.
  std::fprintf(err, "thread '%.*s' panicked at %.*s:%u:%u:\n%s\n", static_cast<int>(thread.size()), thread.data(),
               static_cast<int>(file.size()), file.data(), panic.where.line,
               panic.where.column, panic.message.c_str());
  std::fflush(err);
}

}  // namespace quillmoor::program
