// quillmoor: the desktop program. A window "main" whose page, served by the development server
// at http://localhost:1420/, opens logs through the open_evtx command.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "shell/gtk_shell.h"
#include "src/main/app_context_builder.h"
#include "src/main/startup.h"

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

}  // namespace

int main() {
  open_closed_standard_descriptors();
  std::unique_ptr<quillmoor::shell::AppBuilder> builder = quillmoor::shell::make_gtk_app_builder();
  quillmoor::program::PosixThreadLauncher threads;
  const int code = quillmoor::program::start_program(quillmoor::program::StartupParts{
      *builder, quillmoor::shell::make_dialog_family(),
      [](quillmoor::shell::EmbeddedAssetTables assets) {
        return quillmoor::program::build_app_context(std::move(assets));
      },
      threads, stderr});
  std::exit(code);
}
