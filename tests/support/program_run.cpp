/*
 * Runs a program in a forked child whose standard output and error go to two files in a fresh
 * temporary directory; the parent waits for it, then reads both files back into a ProgramRun.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/evtx_builder.h"
#include "tests/support/file_fixtures.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {

namespace {
std::string file_text(const std::string& path) {
  const std::vector<uint8_t> bytes = read_file_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}
}  // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, bool no_stderr) {
  const std::string base = make_temp_dir() + "/run";
  const std::string out_path = base + ".out";
  const std::string err_path = base + ".err";
  ProgramRun run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A failure to open or redirect, like a failed execv below, ends the child with code 127;
    // _exit skips exit handlers and stdio buffers copied from the parent.
    if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(127);
    // Closing 2 after dup2 leaves the error file empty and the program with no descriptor 2.
    if (no_stderr) ::close(2);
    ::close(out_fd);
    ::close(err_fd);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  // exit_code is set only when the child exited normally; a signal or a failed fork keeps -1.
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.out = file_text(out_path);
  run.err = file_text(err_path);
  return run;
}

}  // namespace quillmoor::testing
