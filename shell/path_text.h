// Computations on POSIX path text alone (no file is looked at): what the path family answers.
// Each is linear in the text it is given.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace quillmoor::shell {

bool absolute_path(std::string_view path);

// Counts the bytes a computation wrote into the texts it built, the intermediate ones included.
struct PathWork {
  size_t bytes_written = 0;
};

// Resolves "." and "..", collapses repeated separators and drops a trailing one. ".." above the
// root of an absolute path stays at the root; a relative path keeps its leading "..".
std::string normalized_path(std::string_view path, PathWork* work = nullptr);

// The parts joined by '/' (empty ones skipped), normalised.
std::string joined_path(std::span<const std::string_view> parts, PathWork* work = nullptr);

// The parts from the last absolute one on, joined and normalised; on `current_directory`
// when none is absolute.
std::string resolved_path(std::span<const std::string_view> parts, std::string_view current_directory,
                          PathWork* work = nullptr);

std::string directory_name(std::string_view path);
std::string_view base_name(std::string_view path);
// The text after the last dot of the base name, without the dot; none for a name that starts
// with its only dot (".bashrc").
std::string_view extension(std::string_view path);

}  // namespace quillmoor::shell
