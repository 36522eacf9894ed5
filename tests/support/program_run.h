// Running a program from a test, with its standard output and standard error captured.
#pragma once

#include <string>
#include <vector>

namespace quillmoor::testing {

struct ProgramRun {
  int exit_code = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs program with args, standard output and standard error captured separately; with
// no_stderr the program starts without a standard error at all.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, bool no_stderr = false);

}  // namespace quillmoor::testing
