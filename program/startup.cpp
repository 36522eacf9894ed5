/*
 * Runs start-up: it registers the dialog family and the command handler on the builder, builds the
 * application context on a named thread with an 8 MiB stack, then builds and runs the application.
 * The worker leaves either the context or a panicked flag in a shared ResultCell. Main reads the
 * cell only after join returns, so the join orders the two threads' access to it. Every failure
 * before run writes a report and returns kStartupFailureExitCode; otherwise run's exit code is
 * returned.
 */
#include "program/startup.h"

#include <pthread.h>

#include <cstring>
#include <exception>

#include "program/command_handler.h"
#include "program/panic.h"

namespace quillmoor::program {

namespace {

// The strerror text followed by " (os error N)", where N is the numeric code.
std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

// What the configuration thread leaves for main: the context, or the fact that it panicked.
struct ResultCell {
  std::optional<shell::AppContext> context;
  bool panicked = false;
};

int fail(std::FILE* err, const Panic& p) {
  write_panic_report(err, "main", p);
  return kStartupFailureExitCode;
}

// Builds a Panic without throwing it; SourcePlace::current() as a default argument records the
// caller's place.
Panic at(std::string message, SourcePlace where = SourcePlace::current()) {
  return Panic{std::move(message), where};
}

}  // namespace

void* PosixThreadLauncher::thread_main(void* raw) {
  // Takes ownership of the Start that start() allocated, so it is freed when the thread body
  // returns.
  std::unique_ptr<Start> start(static_cast<Start*>(raw));
  pthread_setname_np(pthread_self(), start->name.c_str());
  start->work();
  return nullptr;
}

std::optional<std::string> PosixThreadLauncher::start(size_t stack_bytes, const char* name, std::function<void()> work) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return os_error(rc);
  // A stack-size failure is kept in rc rather than returned at once, so the attribute object is
  // still destroyed below.
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  auto* start = new Start{std::move(work), name};
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, &PosixThreadLauncher::thread_main, start);
  pthread_attr_destroy(&attr);
  // No thread owns start after a failure, so it is deleted here; on success thread_main deletes
  // it.
  if (rc != 0) {
    delete start;
    return os_error(rc);
  }
  thread_ = thread;
  started_ = true;
  return std::nullopt;
}

std::optional<std::string> PosixThreadLauncher::join() {
  // Joining when no thread was started, or joining twice, reports ESRCH; started_ is cleared
  // before the join, so a failed join is not tried again.
  if (!started_) return os_error(ESRCH);
  started_ = false;
  if (int rc = pthread_join(static_cast<pthread_t>(thread_), nullptr); rc != 0) return os_error(rc);
  return std::nullopt;
}

int start_program(StartupParts parts) {
  std::FILE* err = parts.err;
  parts.builder.register_family(std::move(parts.dialog_family));
  parts.builder.set_command_handler(std::make_unique<AppCommandHandler>());

  auto cell = std::make_shared<ResultCell>();
  // The lambda catches every exception so that none escapes the thread body; each is reported
  // under the configuration thread's name.
  auto work = [cell, build = std::move(parts.build_context), err]() mutable {
    try {
      cell->context.emplace(build(shell::EmbeddedAssetTables{}));
    } catch (const Panic& p) {
      cell->panicked = true;
      write_panic_report(err, kConfigThreadName, p);
    } catch (const std::exception& e) {
      cell->panicked = true;
      write_panic_report(err, kConfigThreadName, Panic{e.what(), SourcePlace::current()});
    } catch (...) {
      cell->panicked = true;
      write_panic_report(err, kConfigThreadName, Panic{"an unknown exception", SourcePlace::current()});
    }
  };
  if (std::optional<std::string> error = parts.threads.start(kConfigThreadStackBytes, kConfigThreadName, std::move(work))) {
    return fail(err, at("unable to create thread with 8MiB stack: " + *error));
  }
  if (std::optional<std::string> error = parts.threads.join()) {
    return fail(err, at("failed to join on thread: " + *error));
  }
  if (cell->panicked || !cell->context) {
    if (err != nullptr) {
      // This line follows the report the worker has already written for its panic.
      std::fputs("Quillmoor: building the application configuration panicked\n", err);
      std::fflush(err);
    }
    return kStartupFailureExitCode;
  }
  shell::AppContext context = std::move(*cell->context);
  // Drops main's share of the cell once the context has been moved out of it.
  cell.reset();

  std::variant<std::unique_ptr<shell::Application>, shell::ShellError> app = parts.builder.build(std::move(context));
  if (auto* error = std::get_if<shell::ShellError>(&app)) {
    return fail(err, at("error while running Quillmoor: " + error->message));
  }
  std::variant<int, shell::ShellError> ran = std::get<std::unique_ptr<shell::Application>>(app)->run();
  if (auto* error = std::get_if<shell::ShellError>(&ran)) {
    return fail(err, at("Failed to setup app: " + error->message));
  }
  return std::get<int>(ran);
}

}  // namespace quillmoor::program
