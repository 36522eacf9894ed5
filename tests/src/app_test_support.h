// Helpers shared by the application tests: a resolver that records the answer of a call,
// call construction, small files in a private temporary folder, and running a program.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reader/json/document.h"
#include "src/app/command.h"

namespace quillmoor::app::test {

struct Answers {
  int resolved = 0;
  int rejected = 0;
  std::string reply;      // the last resolve text
  std::string rejection;  // the last reject value
};

class RecordingResolver final : public CallResolver {
 public:
  explicit RecordingResolver(Answers& answers) : answers_(answers) {}
  void resolve(std::string json_text) override {
    ++answers_.resolved;
    answers_.reply = std::move(json_text);
  }
  void reject(std::string json_value) override {
    ++answers_.rejected;
    answers_.rejection = std::move(json_value);
  }

 private:
  Answers& answers_;
};

inline CommandCall json_call(std::string command, std::string_view arguments_json, Answers& answers) {
  CommandCall call;
  call.command = std::move(command);
  json::Document doc;
  std::string error;
  EXPECT_TRUE(json::Document::parse(arguments_json, doc, error)) << arguments_json << ": " << error;
  call.arguments = std::move(doc);
  call.resolver = std::make_unique<RecordingResolver>(answers);
  return call;
}

inline std::string json_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A private folder under the system temp folder, removed when the test program ends.
inline const std::filesystem::path& temp_folder() {
  struct Folder {
    std::filesystem::path path;
    Folder() {
      std::string pattern = (std::filesystem::temp_directory_path() / "quillmoor-app-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) std::abort();
      path = pattern;
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Folder folder;
  return folder.path;
}

inline std::string write_file(std::string_view name, const std::vector<uint8_t>& bytes) {
  const std::filesystem::path path = temp_folder() / std::string(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good()) << path;
  return path.string();
}

// A file header block: "ElfFile\0" and the header block size at offset 40, the rest zero.
inline std::vector<uint8_t> header_block(uint16_t header_block_size = 4096, size_t length = 4096) {
  std::vector<uint8_t> bytes(length, 0);
  const char magic[8] = {'E', 'l', 'f', 'F', 'i', 'l', 'e', '\0'};
  for (size_t k = 0; k < 8 && k < length; ++k) bytes[k] = static_cast<uint8_t>(magic[k]);
  if (length > 41) {
    bytes[40] = static_cast<uint8_t>(header_block_size & 0xFF);
    bytes[41] = static_cast<uint8_t>(header_block_size >> 8);
  }
  return bytes;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs program with args, standard output and standard error captured separately; with
// no_stderr the program starts without a standard error at all.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                              bool no_stderr = false) {
  static int serial = 0;
  const std::string base = (temp_folder() / ("run" + std::to_string(++serial))).string();
  const std::string out_path = base + ".out";
  const std::string err_path = base + ".err";
  ProgramRun run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(127);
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
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

}  // namespace quillmoor::app::test
