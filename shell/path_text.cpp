/*
 * Works on path strings alone. normalized_path splits on '/', folds "." and ".." into a stack of
 * parts and joins them back. joined_path and resolved_path first build one string with join_parts,
 * then normalise it, and every text built, intermediate joins included, is added to the optional
 * PathWork count. directory_name, base_name and extension only trim trailing separators and search
 * backwards.
 */
#include "shell/path_text.h"

#include <vector>

namespace quillmoor::shell {

namespace {

std::string_view without_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The parts joined by '/', empty ones skipped, in one string built front to back.
void count(PathWork* work, const std::string& built) {
  if (work != nullptr) work->bytes_written += built.size();
}

std::string join_parts(std::span<const std::string_view> parts, PathWork* work) {
  size_t size = 0;
  // One separator is counted per part, an upper bound even when empty parts are skipped.
  for (const std::string_view p : parts) size += p.size() + 1;
  std::string joined;
  joined.reserve(size);
  for (const std::string_view p : parts) {
    if (p.empty()) continue;
    // A separator goes only after text already built; doubled separators from parts that start or
    // end with '/' are left for normalisation to collapse.
    if (!joined.empty()) joined += '/';
    joined.append(p);
  }
  count(work, joined);
  return joined;
}

}  // namespace

bool absolute_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalized_path(std::string_view path, PathWork* work) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The `<=` reads the text after the last '/' (or an empty path) as one more part; start then
  // steps past the end.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    // ".." pops the last real part. It is kept at the front of a relative path and dropped at the
    // root of an absolute one: "a/../../b" gives "../b", and "/../b" gives "/b".
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute_path(path)) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = absolute_path(path) ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out.append(parts[i]);
  }
  // An empty relative result such as "a/.." becomes "."; an absolute one is already "/".
  if (out.empty()) out.push_back('.');
  count(work, out);
  return out;
}

std::string joined_path(std::span<const std::string_view> parts, PathWork* work) {
  return normalized_path(join_parts(parts, work), work);
}

std::string resolved_path(std::span<const std::string_view> parts, std::string_view current_directory,
                          PathWork* work) {
  size_t first = 0;
  // The scan runs backwards so that the last absolute part wins and the parts before it are
  // discarded: {"a","/b","c"} gives "/b/c".
  for (size_t i = parts.size(); i > 0; --i) {
    if (absolute_path(parts[i - 1])) {
      first = i - 1;
      break;
    }
  }
  std::string resolved = join_parts(parts.subspan(first), work);
  if (!absolute_path(resolved)) {
    // A relative result is placed under current_directory, as given, and that join is counted in
    // PathWork too.
    const std::string_view both[] = {current_directory, resolved};
    resolved = join_parts(both, work);
  }
  return normalized_path(resolved, work);
}

std::string directory_name(std::string_view path) {
  path = without_trailing_separators(path);
  const size_t slash = path.rfind('/');
  // "a" gives "."; "/a" finds the slash at 0, leaving an empty dir and so "/"; "/a//b/" gives
  // "/a".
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

std::string_view extension(std::string_view path) {
  const std::string_view base = base_name(path);
  const size_t dot = base.rfind('.');
  // ".bashrc" has no extension; "a.tar.gz" gives "gz"; "a." gives an empty view.
  if (dot == std::string_view::npos || dot == 0) return {};
  return base.substr(dot + 1);
}

}  // namespace quillmoor::shell
