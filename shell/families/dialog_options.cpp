/*
 * Reads the dialog options from the call's arguments, rejecting through the call's reply at the
 * first member of a wrong type or past a limit, and fills in the default title and default
 * filters. The kept filters become glob patterns: filter_patterns gives each extension's pattern
 * and its upper-case twin, which FilterMatch compiles once and tries in turn on each file name.
 * shown_filter_name shortens a filter's name for display.
 */
#include "shell/families/dialog_options.h"

#include "shell/arguments.h"
#include "shell/families/family_arguments.h"
#include "shell/limits.h"

namespace quillmoor::shell {

namespace {

std::vector<FileFilter> default_filters() { return {{"Event logs (*.evtx)", {"evtx"}}, {"All files", {"*"}}}; }

// Rejects the call for a member of another type than `expected`; false, to return at once.
bool reject_type(FamilyCall& call, std::string_view key, json::ValueRef found, std::string_view expected) {
  // The message is built from the command, the member's path, the value found and the expected
  // type.
  call.reply.reject(app::type_mismatch(call.command, key, found, expected).message);
  return false;
}

// The filters that have extensions; empty extensions are left out.
bool read_filters(FamilyCall& call, json::ValueRef filters, std::vector<FileFilter>& out) {
  if (!filters.is_array()) return reject_type(call, "options.filters", filters, "an array of {name, extensions}");
  // The count is checked before any element is read, so an overlong array is refused without
  // walking it.
  if (!within_limit(call, "options.filters", filters.size(), kMaxDialogFilters, "filters")) return false;
  std::optional<json::ValueRef> f = filters.first_child();
  // The walk stops at whichever ends first, the counted size or the chain of siblings.
  for (uint32_t i = 0; i < filters.size() && f; ++i, f = f->next_sibling()) {
    const std::string at = "options.filters[" + std::to_string(i) + "]";
    if (!f->is_object()) return reject_type(call, at, *f, "an object {name, extensions}");
    std::optional<std::string> name;
    if (!take_arg(optional_string_value(call.command, at + ".name", optional_member(*f, "name")), name, call.reply)) {
      return false;
    }
    if (name && !shown_text_within_limit(call, at + ".name", *name)) return false;
    // A missing or null name becomes an empty one; the filter is still kept if it has extensions.
    FileFilter filter{name.value_or(""), {}};
    if (const std::optional<json::ValueRef> extensions = optional_member(*f, "extensions")) {
      const std::string key = at + ".extensions";
      // The count is checked only for an array; any other type is left for string_list_value to
      // reject.
      if (extensions->is_array() &&
          !within_limit(call, key, extensions->size(), kMaxFilterExtensions, "extensions")) {
        return false;
      }
      std::vector<std::string_view> list;
      if (!take_arg(string_list_value(call.command, key, *extensions), list, call.reply)) return false;
      for (size_t e = 0; e < list.size(); ++e) {
        // "*." and the upper-case twin make the pattern a few bytes longer than the extension.
        if (!shown_text_within_limit(call, key + "[" + std::to_string(e) + "]", list[e])) return false;
        // Empty extensions are checked against the limit but not kept, so ["", "evtx"] yields just
        // evtx.
        if (!list[e].empty()) filter.extensions.emplace_back(list[e]);
      }
    }
    // A filter left with no extensions is dropped without rejecting the call.
    if (!filter.extensions.empty()) out.push_back(std::move(filter));
  }
  return true;
}

}  // namespace

std::optional<DialogOptions> read_dialog_options(FamilyCall& call, std::string_view default_title) {
  DialogOptions o;
  o.title = std::string(default_title);
  if (const std::optional<json::ValueRef> options = optional_member(call.arguments, "options")) {
    if (!options->is_object()) {
      reject_type(call, "options", *options, "an object or null");
      return std::nullopt;
    }
    std::optional<std::string> title;
    // The members are read in this order and the first failure stops the rest; multiple and
    // directory default to false.
    if (!take_arg(optional_string_value(call.command, "options.title", optional_member(*options, "title")), title,
                  call.reply) ||
        !take_arg(optional_string_value(call.command, "options.defaultPath", optional_member(*options, "defaultPath")),
                  o.default_path, call.reply) ||
        !take_arg(optional_bool_value(call.command, "options.multiple", optional_member(*options, "multiple"), false),
                  o.multiple, call.reply) ||
        !take_arg(optional_bool_value(call.command, "options.directory", optional_member(*options, "directory"), false),
                  o.directory, call.reply)) {
      return std::nullopt;
    }
    // Limits are checked only after every type passed, so a wrong type is reported before an
    // overlong title.
    if (title && !shown_text_within_limit(call, "options.title", *title)) return std::nullopt;
    if (o.default_path && !within_limit(call, "options.defaultPath", o.default_path->size(), kMaxPathBytes, "bytes")) {
      return std::nullopt;
    }
    // An absent or null title leaves the default title in place.
    if (title) o.title = std::move(*title);
    if (const std::optional<json::ValueRef> filters = optional_member(*options, "filters")) {
      if (!read_filters(call, *filters, o.filters)) return std::nullopt;
    }
  }
  // The defaults also apply when filters were given but none kept an extension, as with
  // [{name:"x", extensions:[]}].
  if (o.filters.empty()) o.filters = default_filters();
  return o;
}

std::vector<std::string> filter_patterns(const FileFilter& filter) {
  std::vector<std::string> patterns;
  for (const std::string& ext : filter.extensions) {
    // A lone "*" gives one pattern and no case twin.
    if (ext == "*") {
      patterns.emplace_back("*");
      continue;
    }
    patterns.push_back("*." + ext);
    std::string upper = ext;
    for (char& c : upper) {
      // Only ASCII letters are raised: "evtx" adds "*.EVTX", "7z" adds "*.7Z", while "123" adds no
      // second pattern.
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (upper != ext) patterns.push_back("*." + upper);
  }
  return patterns;
}

std::string shown_filter_name(std::string_view name) {
  constexpr size_t kShownCharacters = 80;
  size_t characters = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    // Continuation bytes (10xxxxxx) are skipped, so the count is of UTF-8 lead bytes and a cut
    // always falls before a lead byte.
    if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) continue;  // within a character
    // The cut falls at the start of the 81st character: a 90-character name keeps 80 and gains the
    // ellipsis, while exactly 80 stays whole.
    if (characters++ == kShownCharacters) return std::string(name.substr(0, i)) + "\u2026";
  }
  return std::string(name);
}

FilterMatch::FilterMatch(const FileFilter& filter) {
  for (const std::string& pattern : filter_patterns(filter)) {
    // A pattern that fails to compile is left out, so it matches nothing instead of failing the
    // whole filter.
    if (std::optional<GlobPattern> glob = GlobPattern::compile(pattern)) patterns_.push_back(std::move(*glob));
  }
}

bool FilterMatch::matches(std::string_view file_name, size_t* steps) const {
  for (const GlobPattern& pattern : patterns_) {
    // The first matching pattern ends the search; a filter with no compiled patterns matches no
    // name.
    if (pattern.matches(file_name, steps)) return true;
  }
  return false;
}

}  // namespace quillmoor::shell
