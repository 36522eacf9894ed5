// quillmoor: the desktop program. A window "main" whose page, served by the development server
// at http://localhost:1420/, opens logs through the open_evtx command.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "shell/gtk_shell.h"
#include "program/app_context_builder.h"
#include "program/startup.h"

namespace {

// Started with a standard descriptor closed, the next file opened (the display connection)
// would take its number, and a line meant for standard error would be written into it.
// Each closed one of 0-2 is opened on /dev/null first, before anything else opens a file.
void open_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    const int opened = open("/dev/null", O_RDWR);
    // open takes the lowest free number: this one, as the lower ones are open by now.
    if (opened >= 0 && opened != fd) close(opened);
  }
}

// The web-process extension's folder, web_extension/ beside the program's own file; empty
// when that file cannot be named (replies then reach the page as strings).
std::string web_extension_dir() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string dir(path, static_cast<size_t>(n));
  const size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return {};
  dir.resize(slash + 1);
  return dir + "web_extension";
}

}  // namespace

int main() {
  open_closed_standard_descriptors();
  std::unique_ptr<quillmoor::shell::AppBuilder> builder = quillmoor::shell::make_gtk_app_builder(web_extension_dir());
  quillmoor::program::PosixThreadLauncher threads;
  const int code = quillmoor::program::start_program(quillmoor::program::StartupParts{
      *builder, quillmoor::shell::make_dialog_family(),
      [](quillmoor::shell::EmbeddedAssetTables assets) {
        return quillmoor::program::build_app_context(std::move(assets));
      },
      threads, stderr});
  std::exit(code);
}
