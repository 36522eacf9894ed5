// quillmoor: the desktop program. A window "main" whose page, served by the development server
// at http://localhost:1420/, opens logs through the open_evtx command.
#include <cstdlib>

#include "shell/gtk_shell.h"
#include "src/main/app_context_builder.h"
#include "src/main/startup.h"

int main() {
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
