// Start-up against a fake shell and a fake thread launcher: the order of its steps, the
// configuration thread, and every failure with its report and exit code 101.
#include "program/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "program/app_context_builder.h"
#include "program/panic.h"
#include "tests/support/command_calls.h"

namespace quillmoor::program {
namespace {

struct Log {
  std::vector<std::string> steps;
};

class FakeApplication final : public shell::Application {
 public:
  FakeApplication(Log& log, std::variant<int, shell::ShellError> outcome) : log_(log), outcome_(std::move(outcome)) {}
  std::variant<int, shell::ShellError> run() override {
    log_.steps.push_back("run");
    return outcome_;
  }

 private:
  Log& log_;
  std::variant<int, shell::ShellError> outcome_;
};

class FakeBuilder final : public shell::AppBuilder {
 public:
  explicit FakeBuilder(Log& log) : log_(log) {}
  void register_family(std::unique_ptr<shell::CommandFamily> family) override {
    log_.steps.push_back("family " + std::string(family->name()));
    families.push_back(std::move(family));
  }
  void set_command_handler(std::unique_ptr<shell::CommandHandler> h) override {
    log_.steps.push_back("handler");
    handler = std::move(h);
  }
  std::variant<std::unique_ptr<shell::Application>, shell::ShellError> build(shell::AppContext context) override {
    log_.steps.push_back("build");
    built_with = std::move(context);
    if (build_error) return shell::ShellError{*build_error};
    return std::unique_ptr<shell::Application>(std::make_unique<FakeApplication>(log_, run_outcome));
  }

  std::vector<std::unique_ptr<shell::CommandFamily>> families;
  std::unique_ptr<shell::CommandHandler> handler;
  std::optional<shell::AppContext> built_with;
  std::optional<std::string> build_error;
  std::variant<int, shell::ShellError> run_outcome = 0;

 private:
  Log& log_;
};

class FakeThreads final : public ThreadLauncher {
 public:
  explicit FakeThreads(Log& log) : log_(log) {}
  std::optional<std::string> start(size_t stack, const char* name, std::function<void()> work) override {
    log_.steps.push_back("thread");
    stack_bytes = stack;
    thread_name = name;
    if (start_error) return start_error;
    work_ = std::move(work);
    return std::nullopt;
  }
  std::optional<std::string> join() override {
    log_.steps.push_back("join");
    if (join_error) return join_error;
    work_();
    return std::nullopt;
  }

  size_t stack_bytes = 0;
  std::string thread_name;
  std::optional<std::string> start_error;
  std::optional<std::string> join_error;

 private:
  Log& log_;
  std::function<void()> work_;
};

class FakeDialogFamily final : public shell::CommandFamily {
 public:
  std::string_view name() const override { return "dialog"; }
  void invoke(shell::FamilyCall& call) override { shell::reject_unknown_command(call); }
};

// Standard error of one start-up, read back.
class ErrCapture {
 public:
  ErrCapture() : file_(std::tmpfile()) {}
  ~ErrCapture() { std::fclose(file_); }
  std::FILE* file() { return file_; }
  std::string text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }

 private:
  std::FILE* file_;
};

struct Startup {
  Log log;
  FakeBuilder builder{log};
  FakeThreads threads{log};
  ErrCapture err;
  ContextBuilder context = [this](shell::EmbeddedAssetTables assets) {
    log.steps.push_back("configure");
    return build_app_context(std::move(assets));
  };
  int run() { return start_program(StartupParts{builder, std::make_unique<FakeDialogFamily>(), context, threads, err.file()}); }
};

TEST(Startup, RunsItsStepsInOrderAndGivesTheLoopsExitCode) {
  Startup s;
  s.builder.run_outcome = 0;
  EXPECT_EQ(s.run(), 0);
  EXPECT_EQ(s.log.steps, (std::vector<std::string>{"family dialog", "handler", "thread", "join", "configure", "build", "run"}));
  EXPECT_EQ(s.threads.stack_bytes, 8u * 1024 * 1024);
  EXPECT_FALSE(s.threads.thread_name.empty());
  EXPECT_EQ(s.err.text(), "");
  ASSERT_TRUE(s.builder.built_with);
  EXPECT_EQ(s.builder.built_with->config.windows.at(0).label, "main");

  // The installed handler is the application's: it serves open_evtx and declines the rest.
  testing::Answers answers;
  EXPECT_TRUE(s.builder.handler->handle(testing::json_call("open_evtx", "{}", answers)));
  EXPECT_EQ(answers.rejected, 1);
  EXPECT_FALSE(s.builder.handler->handle(testing::json_call("other", "{}", answers)));

  Startup other;
  other.builder.run_outcome = 3;
  EXPECT_EQ(other.run(), 3);
}

// The report of a panic of the main thread: its thread, the place in start-up and the message.
void expect_main_panic(const std::string& err, const std::string& message) {
  EXPECT_TRUE(err.starts_with("thread 'main' panicked at program/startup.cpp:")) << err;
  EXPECT_TRUE(err.ends_with(":\n" + message + "\n")) << err;
}

TEST(Startup, FailuresOfTheMainThreadAreReportedAndExit101) {
  struct Row {
    const char* what;
    std::function<void(Startup&)> arrange;
    std::string message;    // empty: nothing fails and the program exits 0
    std::string last_step;  // nothing runs after it
  };
  const Row rows[] = {
      {"control: nothing fails", [](Startup&) {}, "", "run"},
      {"the thread cannot be created",
       [](Startup& s) { s.threads.start_error = "Resource temporarily unavailable (os error 11)"; },
       "unable to create thread with 8MiB stack: Resource temporarily unavailable (os error 11)", "thread"},
      {"the thread cannot be joined", [](Startup& s) { s.threads.join_error = "Invalid argument (os error 22)"; },
       "failed to join on thread: Invalid argument (os error 22)", "join"},
      {"the application cannot be built",
       [](Startup& s) { s.builder.build_error = "failed to initialise GTK: cannot open the display"; },
       "error while running Quillmoor: failed to initialise GTK: cannot open the display", "build"},
      {"the window cannot be created",
       [](Startup& s) { s.builder.run_outcome = shell::ShellError{"the web view of window \"main\" could not be created"}; },
       "Failed to setup app: the web view of window \"main\" could not be created", "run"},
  };
  for (const Row& row : rows) {
    Startup s;
    row.arrange(s);
    EXPECT_EQ(s.run(), row.message.empty() ? 0 : 101) << row.what;
    if (row.message.empty()) {
      EXPECT_EQ(s.err.text(), "") << row.what;
    } else {
      expect_main_panic(s.err.text(), row.message);
    }
    EXPECT_EQ(s.log.steps.back(), row.last_step) << row.what;
  }
}

TEST(Startup, APanicOfTheConfigurationThreadIsReportedByBothThreadsAndExits101) {
  {
    Startup s;
    s.context = [](shell::EmbeddedAssetTables assets) {
      return build_app_context(std::move(assets), ParsedConstants{.dev_url = "not a url"});
    };
    EXPECT_EQ(s.run(), 101);
    const std::string err = s.err.text();
    EXPECT_TRUE(err.starts_with(std::string("thread '") + kConfigThreadName + "' panicked at program/app_context_builder.cpp:"))
        << err;
    EXPECT_TRUE(err.ends_with(":\nthe development URL \"not a url\" does not parse\n"
                              "Quillmoor: building the application configuration panicked\n"))
        << err;
    EXPECT_EQ(s.log.steps.back(), "join") << "no application is built and no window created";
  }
  {
    Startup s;
    s.context = [](shell::EmbeddedAssetTables) -> shell::AppContext { throw std::runtime_error("out of luck"); };
    EXPECT_EQ(s.run(), 101);
    EXPECT_TRUE(s.err.text().ends_with("out of luck\nQuillmoor: building the application configuration panicked\n"));
  }
}

TEST(Startup, BrokenConstantsPanicTheConfigurationThread) {
  for (const ParsedConstants& broken : {ParsedConstants{.version = "0.1"}, ParsedConstants{.window_pattern = ""},
                                        ParsedConstants{.dev_url = "ftp://localhost/"}}) {
    Startup s;
    s.context = [&broken](shell::EmbeddedAssetTables assets) { return build_app_context(std::move(assets), broken); };
    EXPECT_EQ(s.run(), 101);
    EXPECT_TRUE(s.err.text().ends_with("Quillmoor: building the application configuration panicked\n")) << s.err.text();
  }
}

size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(Startup, TheConfigurationThreadHasItsStackAndNameAndHasEndedBeforeTheBuild) {
  Log log;
  FakeBuilder builder{log};
  PosixThreadLauncher threads;
  const size_t threads_before = thread_count();
  size_t stack = 0;
  char name[32] = {};
  bool other_thread = false;
  const pthread_t main_thread = pthread_self();
  ContextBuilder context = [&](shell::EmbeddedAssetTables assets) {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    other_thread = !pthread_equal(pthread_self(), main_thread);
    return build_app_context(std::move(assets));
  };
  size_t threads_at_build = 0;
  struct CountingBuilder final : shell::AppBuilder {
    FakeBuilder& inner;
    size_t& count;
    CountingBuilder(FakeBuilder& b, size_t& c) : inner(b), count(c) {}
    void register_family(std::unique_ptr<shell::CommandFamily> f) override { inner.register_family(std::move(f)); }
    void set_command_handler(std::unique_ptr<shell::CommandHandler> h) override { inner.set_command_handler(std::move(h)); }
    std::variant<std::unique_ptr<shell::Application>, shell::ShellError> build(shell::AppContext c) override {
      count = thread_count();
      return inner.build(std::move(c));
    }
  } counting(builder, threads_at_build);
  EXPECT_EQ(start_program(StartupParts{counting, std::make_unique<FakeDialogFamily>(), context, threads, nullptr}), 0);
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(stack, kConfigThreadStackBytes);
  EXPECT_STREQ(name, kConfigThreadName);
  EXPECT_EQ(threads_at_build, threads_before);
}

}  // namespace
}  // namespace quillmoor::program
