#include "program/panic.h"

namespace quillmoor::program {

std::string_view project_relative(std::string_view file) {
  for (const std::string_view root : {"/src/", "/shell/", "/reader/", "/program/"}) {
    const size_t at = file.rfind(root);
    if (at != std::string_view::npos) return file.substr(at + 1);
  }
  return file;
}

void write_panic_report(std::FILE* err, std::string_view thread, const Panic& panic) {
  if (err == nullptr) return;
  const std::string_view file = project_relative(panic.where.file);
  std::fprintf(err, "thread '%.*s' panicked at %.*s:%u:%u:\n%s\n", static_cast<int>(thread.size()), thread.data(),
               static_cast<int>(file.size()), file.data(), panic.where.line,
               panic.where.column, panic.message.c_str());
  std::fflush(err);
}

}  // namespace quillmoor::program
