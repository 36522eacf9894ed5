// Start-up of the program: configure the shell, build the configuration on a thread of its
// own, build the application and run it. Written against the shell's interfaces and a thread
// launcher so that every failure path can be tested with fakes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace quillmoor::program {

inline constexpr size_t kConfigThreadStackBytes = size_t{8} << 20;
inline constexpr const char* kConfigThreadName = "qm-app-config";
inline constexpr int kStartupFailureExitCode = 101;

// Starts one thread and waits for it.
class ThreadLauncher {
 public:
  virtual ~ThreadLauncher() = default;
  // The operating system's error text when the thread cannot be created.
  virtual std::optional<std::string> start(size_t stack_bytes, const char* name, std::function<void()> work) = 0;
  // Waits for the thread without a time limit: the error text when that fails.
  virtual std::optional<std::string> join() = 0;
};

// POSIX threads with the given stack size and name.
class PosixThreadLauncher final : public ThreadLauncher {
 public:
  std::optional<std::string> start(size_t stack_bytes, const char* name, std::function<void()> work) override;
  std::optional<std::string> join() override;

 private:
  struct Start {
    std::function<void()> work;
    std::string name;
  };
  static void* thread_main(void* start);
  unsigned long thread_ = 0;
  bool started_ = false;
};

using ContextBuilder = std::function<shell::AppContext(shell::EmbeddedAssetTables)>;

struct StartupParts {
  shell::AppBuilder& builder;
  std::unique_ptr<shell::CommandFamily> dialog_family;
  ContextBuilder build_context;
  ThreadLauncher& threads;
  std::FILE* err = stderr;
};

// Runs start-up and then the application: the process's exit code. Every start-up failure
// writes its report to err and gives 101.
int start_program(StartupParts parts);

}  // namespace quillmoor::program
