// The options of the file dialogs as the page gives them, read and checked without GTK.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/family.h"
#include "shell/glob_pattern.h"

namespace quillmoor::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// What the dialog shows and lets the user pick.
struct DialogOptions {
  std::string title;
  std::optional<std::string> default_path;
  bool multiple = false;
  bool directory = false;
  std::vector<FileFilter> filters;
};

// {options: {title, defaultPath, multiple, directory, filters: [{name, extensions: [..]}]}}: every
// member is optional (null counts as absent). A member of another type rejects the call, naming
// its path ("options.title", "options.filters[1].extensions"); nothing is returned then. Without
// filters that have extensions the dialog offers event logs and all files.
std::optional<DialogOptions> read_dialog_options(FamilyCall& call, std::string_view default_title);

// The file name patterns of a filter: "*.ext" for each extension, and "*.EXT" as well when the
// upper-case name differs (Windows files are often named so); "*" stays "*".
std::vector<std::string> filter_patterns(const FileFilter& filter);

// A filter's name as the dialog's list of filters shows it: whole up to 80 characters, else
// its first 80 and an ellipsis, so that a name within the limits does not widen the dialog past
// what X can show.
std::string shown_filter_name(std::string_view name);

// Whether a file name passes a filter: any of its patterns matches the whole name, '*' and '?'
// as in file name globs ('*' takes dots and leading dots too), a backslash quoting the next
// character, case-sensitive; a pattern ending in a lone backslash matches nothing. The dialog
// asks this of every name in a folder, so it uses the shell's own matcher, whose time is
// bounded by name × pattern, rather than a backtracking one.
class FilterMatch {
 public:
  explicit FilterMatch(const FileFilter& filter);
  bool matches(std::string_view file_name, size_t* steps = nullptr) const;

 private:
  std::vector<GlobPattern> patterns_;
};

}  // namespace quillmoor::shell
