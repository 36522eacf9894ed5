// The path family "path": base directories by the XDG rules (through GLib) and computations on
// POSIX path text. Nothing here creates, opens or checks a file, except locate_program, which
// looks for an executable on PATH.
#include <glib.h>

#include <string>
#include <string_view>
#include <vector>

#include "shell/families/family_arguments.h"
#include "shell/family.h"
#include "shell/limits.h"
#include "shell/path_text.h"
#include "json/text.h"

namespace quillmoor::shell {

namespace {

std::string current_directory() {
  gchar* cwd = g_get_current_dir();
  std::string text(cwd);
  g_free(cwd);
  return text;
}

void answer_path(FamilyCall& call, const std::string& path) { call.reply.resolve(json::json_string_text(path)); }

template <class F>
void with_path(FamilyCall& call, F&& answer) {
  std::string path;
  if (!take_arg(string_arg(call.command, "path", call.arguments), path, call.reply)) return;
  answer(path);
}

void normalize(FamilyCall& call) {
  with_path(call, [&](const std::string& path) { answer_path(call, normalized_path(path)); });
}

void join(FamilyCall& call) {
  std::vector<std::string_view> paths;
  if (!take_arg(string_list_arg(call.command, "paths", call.arguments), paths, call.reply)) return;
  answer_path(call, joined_path(paths));
}

// The paths from the last absolute one on, on the current directory when none is absolute.
void resolve(FamilyCall& call) {
  std::vector<std::string_view> paths;
  if (!take_arg(string_list_arg(call.command, "paths", call.arguments), paths, call.reply)) return;
  answer_path(call, resolved_path(paths, current_directory()));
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
  with_path(call, [&](const std::string& path) { call.reply.resolve(absolute_path(path) ? "true" : "false"); });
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
        "unknown directory " + json::json_string_text(name) +
            "; expected one of home, config, data, cache, documents, downloads, desktop, temp, executable, resource"));
  }
  if (dir->empty()) return call.reply.reject("this user has no " + name + " directory");
  if (sub && absolute_path(*sub)) {
    return call.reply.reject(invalid_args_message(call.command, "path", "expected a relative path"));
  }
  answer_path(call, normalized_path(sub && !sub->empty() ? *dir + "/" + *sub : *dir));
}

// {name}: the absolute path of the executable of that name on PATH, or null.
void locate_program(FamilyCall& call) {
  std::string name;
  if (!take_arg(string_arg(call.command, "name", call.arguments), name, call.reply)) return;
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    return call.reply.reject(invalid_args_message(call.command, "name", "expected a program name without '/'"));
  }
  if (!within_limit(call, "name", name.size(), kMaxFileNameBytes, "bytes")) return;
  gchar* found = g_find_program_in_path(name.c_str());
  call.reply.resolve(found == nullptr ? "null" : json::json_string_text(found));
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
