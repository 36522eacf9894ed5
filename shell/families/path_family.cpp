// The path family "path": base directories by the XDG rules (through GLib) and computations on
// POSIX path text. Nothing here creates, opens or checks a file, except locate_program, which
// looks for an executable on PATH.
#include <glib.h>

#include <string>
#include <string_view>
#include <vector>

#include "shell/families/family_arguments.h"
#include "shell/family.h"
#include "src/app/json_text.h"

namespace quillmoor::shell {

namespace {

bool absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Resolves "." and "..", collapses repeated separators and drops a trailing one. ".." above the
// root of an absolute path stays at the root; a relative path keeps its leading "..".
std::string normalized(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute(path)) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = absolute(path) ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out.append(parts[i]);
  }
  if (out.empty()) out.push_back('.');
  return out;
}

std::string_view without_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string directory_name(std::string_view path) {
  path = without_trailing_separators(path);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  const std::string_view dir = without_trailing_separators(path.substr(0, slash));
  return dir.empty() ? "/" : std::string(dir);
}

std::string_view base_name(std::string_view path) {
  path = without_trailing_separators(path);
  if (path == "/") return {};
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The text after the last dot of the base name, without the dot; none for a name that starts
// with its only dot (".bashrc").
std::string_view extension(std::string_view path) {
  const std::string_view base = base_name(path);
  const size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return base.substr(dot + 1);
}

std::string current_directory() {
  gchar* cwd = g_get_current_dir();
  std::string text(cwd);
  g_free(cwd);
  return text;
}

void answer_path(FamilyCall& call, const std::string& path) { call.reply.resolve(app::json_string_text(path)); }

template <class F>
void with_path(FamilyCall& call, F&& answer) {
  std::string path;
  if (!take_arg(string_arg(call.command, "path", call.arguments), path, call.reply)) return;
  answer(path);
}

void normalize(FamilyCall& call) {
  with_path(call, [&](const std::string& path) { answer_path(call, normalized(path)); });
}

void join(FamilyCall& call) {
  std::vector<std::string> paths;
  if (!take_arg(string_list_arg(call.command, "paths", call.arguments), paths, call.reply)) return;
  std::string joined;
  for (const std::string& p : paths) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  answer_path(call, normalized(joined));
}

// The paths from right to left up to the first absolute one, on the current directory when
// none is absolute.
void resolve(FamilyCall& call) {
  std::vector<std::string> paths;
  if (!take_arg(string_list_arg(call.command, "paths", call.arguments), paths, call.reply)) return;
  std::string resolved;
  for (auto it = paths.rbegin(); it != paths.rend() && !absolute(resolved); ++it) {
    if (it->empty()) continue;
    resolved = resolved.empty() ? *it : *it + "/" + resolved;
  }
  if (!absolute(resolved)) resolved = current_directory() + (resolved.empty() ? "" : "/" + resolved);
  answer_path(call, normalized(resolved));
}

void dirname(FamilyCall& call) {
  with_path(call, [&](const std::string& path) { answer_path(call, directory_name(path)); });
}

void extname(FamilyCall& call) {
  with_path(call, [&](const std::string& path) { answer_path(call, std::string(extension(path))); });
}

// {path, ext?}: the last part of the path, without `ext` when it ends so (and is more than it).
void basename(FamilyCall& call) {
  std::optional<std::string> ext;
  if (!take_arg(optional_string_arg(call.command, "ext", call.arguments), ext, call.reply)) return;
  with_path(call, [&](const std::string& path) {
    std::string_view base = base_name(path);
    if (ext && !ext->empty() && base.size() > ext->size() && base.ends_with(*ext)) base.remove_suffix(ext->size());
    answer_path(call, std::string(base));
  });
}

void is_absolute(FamilyCall& call) {
  with_path(call, [&](const std::string& path) { call.reply.resolve(absolute(path) ? "true" : "false"); });
}

std::string executable_directory() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe == nullptr) return {};
  std::string dir = directory_name(exe);
  g_free(exe);
  return dir;
}

std::string special_directory(GUserDirectory which) {
  const gchar* dir = g_get_user_special_dir(which);
  return dir == nullptr ? std::string() : std::string(dir);
}

// The directory by name; empty when this user has none.
std::optional<std::string> base_directory(std::string_view name) {
  if (name == "home") return std::string(g_get_home_dir());
  if (name == "config") return std::string(g_get_user_config_dir());
  if (name == "data") return std::string(g_get_user_data_dir());
  if (name == "cache") return std::string(g_get_user_cache_dir());
  if (name == "documents") return special_directory(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "downloads") return special_directory(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "desktop") return special_directory(G_USER_DIRECTORY_DESKTOP);
  if (name == "temp") return std::string(g_get_tmp_dir());
  // Quillmoor installs no resource files apart from its program: both are its folder.
  if (name == "executable" || name == "resource") return executable_directory();
  return std::nullopt;
}

// {directory, path?}: the base directory, with the relative path joined to it.
void resolve_directory(FamilyCall& call) {
  std::string name;
  std::optional<std::string> sub;
  if (!take_arg(string_arg(call.command, "directory", call.arguments), name, call.reply)) return;
  if (!take_arg(optional_string_arg(call.command, "path", call.arguments), sub, call.reply)) return;
  const std::optional<std::string> dir = base_directory(name);
  if (!dir) {
    return call.reply.reject(invalid_args_message(
        call.command, "directory",
        "unknown directory " + app::json_string_text(name) +
            "; expected one of home, config, data, cache, documents, downloads, desktop, temp, executable, resource"));
  }
  if (dir->empty()) return call.reply.reject("this user has no " + name + " directory");
  if (sub && absolute(*sub)) {
    return call.reply.reject(invalid_args_message(call.command, "path", "expected a relative path"));
  }
  answer_path(call, normalized(sub && !sub->empty() ? *dir + "/" + *sub : *dir));
}

// {name}: the absolute path of the executable of that name on PATH, or null.
void locate_program(FamilyCall& call) {
  std::string name;
  if (!take_arg(string_arg(call.command, "name", call.arguments), name, call.reply)) return;
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    return call.reply.reject(invalid_args_message(call.command, "name", "expected a program name without '/'"));
  }
  gchar* found = g_find_program_in_path(name.c_str());
  call.reply.resolve(found == nullptr ? "null" : app::json_string_text(found));
  g_free(found);
}

constexpr TableFamily::Command kCommands[] = {
    {"resolve_directory", resolve_directory},
    {"resolve", resolve},
    {"normalize", normalize},
    {"join", join},
    {"dirname", dirname},
    {"extname", extname},
    {"basename", basename},
    {"is_absolute", is_absolute},
    {"locate_program", locate_program},
};

}  // namespace

std::unique_ptr<CommandFamily> make_path_family() { return std::make_unique<TableFamily>("path", kCommands); }

}  // namespace quillmoor::shell
