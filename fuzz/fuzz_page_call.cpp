// A page call as it enters the shell: {cmd, args as JSON text | bytes} read by read_page_payload
// and routed by CallRouter with the program's compiled-in permissions, from the application's
// own page or from another address, in the main window or another. The families are stand-ins
// without GTK; path, event, menu and resources ones run the shell's own path arithmetic, event
// bus, menu model and resource table, kept from one input to the next as a page keeps them.
// Every call must be answered exactly once, with JSON; a rejection is a JSON string; a family
// only sees a call the permissions allow.
// Input: a flags byte (bit 0: the arguments are a bytes payload; bit 1: the call comes from
// another address; bit 2: from a window other than "main"), the command name up to a 0 byte,
// then the arguments.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/unicode.h"
#include "fuzz/fuzz_support.h"
#include "json/document.h"
#include "json/text.h"
#include "program/app_context_builder.h"
#include "program/page_permissions.h"
#include "shell/arguments.h"
#include "shell/call_router.h"
#include "shell/event_bus.h"
#include "shell/menu_model.h"
#include "shell/path_text.h"
#include "shell/resource_table.h"
#include "shell/url.h"
#include "tests/support/command_calls.h"

using namespace quillmoor::internal;

namespace {

using namespace quillmoor;
using shell::FamilyCall;

using quillmoor::testing::Answers;
using quillmoor::testing::RecordingResolver;

// What the stand-ins share across inputs, like the application's state across calls.
struct World {
  // Event listeners persist across inputs, so a later emit can reach handlers that an earlier
  // input registered.
  shell::EventBus events;
  // Menu nodes live here under numeric ids; both MenuFamily instances, under either family name,
  // read and write this one table.
  shell::ResourceTable resources;
  // Counts the scripts the event bus delivered to the page; emit compares it before and after to
  // see what one event produced.
  size_t scripts = 0;
  // Each family's invoke increments this on entry, so a change across one route shows that some
  // family ran.
  size_t family_calls = 0;
};

World& world() {
  // Built on first use and never destroyed, so its state carries from input to input and no
  // destructor runs at exit.
  static World* const w = [] {
    auto* made = new World;
    // The delivery ignores its page and script and only counts, which is all the emit check needs.
    made->events.set_delivery([made](std::string_view, const std::string&) { ++made->scripts; });
    return made;
  }();
  return *w;
}

// Turns text into a JSON string literal, the form every path reply takes.
std::string quoted(std::string_view text) { return json::json_string_text(text); }

template <class T>
bool take(shell::Arg<T>&& arg, T& out, FamilyCall& call) {
  return shell::take_arg(std::move(arg), out, call.reply);
}

// The strings of the array `paths`, or a rejection.
bool take_paths(FamilyCall& call, std::vector<std::string_view>& out) {
  // A missing `paths` member and one that is not an array get the same rejection as a non-string
  // element below.
  const std::optional<json::ValueRef> list = shell::optional_member(call.arguments, "paths");
  if (!list || !list->is_array()) {
    call.reply.reject("paths: expected an array of strings");
    return false;
  }
  std::optional<json::ValueRef> e = list->first_child();
  // Stops at size() or at the end of the sibling chain, whichever comes first, so the loop never
  // steps past the last sibling.
  for (uint32_t i = 0; i < list->size() && e; ++i, e = e->next_sibling()) {
    if (!e->is_string()) {
      call.reply.reject("paths: expected an array of strings");
      return false;
    }
    out.push_back(e->as_string());
  }
  return true;
}

class CatchAllFamily final : public shell::CommandFamily {
 public:
  explicit CatchAllFamily(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  // Counts the call and resolves null whatever the command or arguments, so these families
  // exercise only routing and permissions.
  void invoke(FamilyCall& call) override {
    ++world().family_calls;
    call.reply.resolve("null");
  }

 private:
  std::string name_;
};

class PathFamily final : public shell::CommandFamily {
 public:
  std::string_view name() const override { return "path"; }
  void invoke(FamilyCall& call) override {
    ++world().family_calls;
    const std::string_view c = call.command;
    // join and resolve take a `paths` array; every other command here takes one `path` string.
    if (c == "join" || c == "resolve") {
      std::vector<std::string_view> parts;
      if (!take_paths(call, parts)) return;
      shell::PathWork work;
      size_t input = 0;
      // Each part counts its length plus one separator byte: for parts "a" and "bc", input is 2 +
      // 3 = 5 and the bound below is 3 × (5 + 8) = 39 bytes.
      for (const std::string_view p : parts) input += p.size() + 1;
      // resolve is given "/cwd" as its current directory; both computations record the bytes they
      // write in work.
      const std::string out = c == "join" ? shell::joined_path(parts, &work) : shell::resolved_path(parts, "/cwd", &work);
      // Linear: every text built is at most the input and the current directory.
      if (work.bytes_written > 3 * (input + 8)) fuzz::fail("a path computation wrote more than linear work");
      return call.reply.resolve(quoted(out));
    }
    std::string path;
    if (!take(shell::string_arg(call.command, "path", call.arguments), path, call)) return;
    if (c == "normalize") return call.reply.resolve(quoted(shell::normalized_path(path)));
    if (c == "dirname") return call.reply.resolve(quoted(shell::directory_name(path)));
    if (c == "basename") return call.reply.resolve(quoted(shell::base_name(path)));
    if (c == "extname") return call.reply.resolve(quoted(shell::extension(path)));
    // Answered as a bare JSON boolean, not a quoted string.
    if (c == "is_absolute") return call.reply.resolve(shell::absolute_path(path) ? "true" : "false");
    // Any other command of this family gets the shell's unknown-command rejection.
    shell::reject_unknown_command(call);
  }
};

class EventFamily final : public shell::CommandFamily {
 public:
  std::string_view name() const override { return "event"; }
  void invoke(FamilyCall& call) override {
    World& w = world();
    ++w.family_calls;
    std::string event;
    // Every event command needs an `event` string; a missing one is rejected before the command
    // name is looked at.
    if (!take(shell::string_arg(call.command, "event", call.arguments), event, call)) return;
    if (call.command == "listen") {
      uint64_t handler = 0;
      if (!take(shell::u64_arg(call.command, "handler", call.arguments), handler, call)) return;
      // Listeners are always registered for the "main" page, whatever window the call came from;
      // the bus gives a string when it refuses.
      std::variant<uint64_t, std::string> id = w.events.listen(event, "main", handler);
      if (auto* error = std::get_if<std::string>(&id)) return call.reply.reject(*error);
      // The new listener id is answered as a bare JSON number.
      return call.reply.resolve(std::to_string(std::get<uint64_t>(id)));
    }
    if (call.command == "unlisten") {
      uint64_t listener = 0;
      if (!take(shell::u64_arg(call.command, "listener", call.arguments), listener, call)) return;
      // Answered null whether or not such a listener existed, since unlisten's outcome is not
      // looked at.
      w.events.unlisten(event, listener);
      return call.reply.resolve("null");
    }
    if (call.command == "emit") {
      std::string payload;
      if (!take(shell::string_arg(call.command, "payload", call.arguments), payload, call)) return;
      // Taken before the emit, so the check below counts only this event's deliveries.
      const size_t before = w.scripts;
      if (std::optional<std::string> error = w.events.emit(event, payload)) return call.reply.reject(*error);
      // All listeners are in one page here: one script at most, however many listen.
      if (w.scripts - before > 1) fuzz::fail("an event went to one page more than once");
      return call.reply.resolve("null");
    }
    shell::reject_unknown_command(call);
  }
};

// Menus and resources over the shell's model and table: new, append, get, measure; close.
class MenuFamily final : public shell::CommandFamily {
 public:
  explicit MenuFamily(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }

  void invoke(FamilyCall& call) override {
    World& w = world();
    ++w.family_calls;
    // new is the only command without an `rid`; it makes a node and registers it, charged at the
    // node's byte size.
    if (call.command == "new") {
      std::string id;
      if (!take(shell::string_arg(call.command, "id", call.arguments), id, call)) return;
      // Any `submenu` member, whatever its value, makes a submenu rather than an item.
      const bool submenu = shell::optional_member(call.arguments, "submenu").has_value();
      auto node = std::make_shared<shell::MenuNode>(submenu ? shell::MenuNode::Kind::Submenu : shell::MenuNode::Kind::Item,
                                                    std::move(id));
      // The table may refuse the charge; its refusal text becomes the rejection.
      std::variant<uint64_t, std::string> rid = w.resources.add(node, node->bytes());
      if (auto* error = std::get_if<std::string>(&rid)) return call.reply.reject(*error);
      return call.reply.resolve(std::to_string(std::get<uint64_t>(rid)));
    }
    uint64_t rid = 0;
    if (!take(shell::u64_arg(call.command, "rid", call.arguments), rid, call)) return;
    // Looked up before close, though close works from the id alone and answers "unknown id" when
    // it had nothing to close.
    std::shared_ptr<shell::Resource> resource = w.resources.find(rid);
    if (call.command == "close") {
      return w.resources.close(rid) ? call.reply.resolve("null") : call.reply.reject("unknown id");
    }
    // A resource that is not a menu node, or no resource at all, is answered as having no menu.
    auto node = std::dynamic_pointer_cast<shell::MenuNode>(resource);
    if (!node) return call.reply.reject("no menu with that id");
    if (call.command == "append") return append(call, node);
    if (call.command == "get") {
      std::string id;
      if (!take(shell::string_arg(call.command, "id", call.arguments), id, call)) return;
      shell::MenuWalk walk;
      std::shared_ptr<shell::MenuNode> found = shell::find_menu_item(*node, id, &walk);
      // One visit beyond the table's resource count is allowed; more means some node was visited
      // twice.
      if (walk.visited > w.resources.ledger().resources + 1) fuzz::fail("get visited a node twice");
      return call.reply.resolve(found ? std::to_string(w.resources.id_for(found)) : "null");
    }
    if (call.command == "set_as_window_menu") {
      shell::MenuWalk walk;
      // The whole subtree is measured, then held to the shell's limits for shown menus; a refusal
      // becomes the rejection.
      const shell::MenuShape shape = shell::measure_menu(*node, &walk);
      if (walk.visited > w.resources.ledger().resources + 1) fuzz::fail("measuring visited a node twice");
      if (std::optional<std::string> refusal = shell::shown_menus_refusal({shape})) return call.reply.reject(*refusal);
      return call.reply.resolve("null");
    }
    shell::reject_unknown_command(call);
  }

 private:
  // Every id is checked before anything changes: a wrong element, an unknown id or a containment
  // rejects the call and leaves parent untouched.
  void append(FamilyCall& call, const std::shared_ptr<shell::MenuNode>& parent) {
    World& w = world();
    const std::optional<json::ValueRef> items = shell::optional_member(call.arguments, "items");
    if (!items || !items->is_array()) return call.reply.reject("items: expected an array of ids");
    std::vector<std::shared_ptr<shell::MenuNode>> adding;
    // Tells whether an item already contains parent, in which case appending it would place parent
    // beneath itself.
    shell::ContainmentCheck holds_parent(parent.get());
    std::optional<json::ValueRef> e = items->first_child();
    for (uint32_t i = 0; i < items->size() && e; ++i, e = e->next_sibling()) {
      if (e->kind() != json::Kind::UInt) return call.reply.reject("items: expected an array of ids");
      // The id may name any resource; only menu nodes pass the cast.
      auto item = std::dynamic_pointer_cast<shell::MenuNode>(w.resources.find(e->as_u64()));
      if (!item) return call.reply.reject("no menu item with that id");
      if (holds_parent.holds_target(*item)) return call.reply.reject("would contain itself");
      adding.push_back(std::move(item));
    }
    if (holds_parent.walk().visited > w.resources.ledger().resources + 1) fuzz::fail("the cycle check visited a node twice");
    // parent is recharged at its size with the new child count before insertion, so a refused
    // charge leaves its children as they were.
    if (std::optional<std::string> refusal =
            w.resources.recharge(*parent, parent->bytes_with(parent->text.size(), parent->children.size() + adding.size()))) {
      return call.reply.reject(*refusal);
    }
    // Children are shared pointers, so one node may sit under several parents; only the
    // containment check keeps loops out.
    parent->children.insert(parent->children.end(), adding.begin(), adding.end());
    call.reply.resolve("null");
  }

  std::string name_;
};

class Handler final : public shell::CommandHandler {
 public:
  // Declines every application command, so the router itself must answer any call no family took,
  // which the once-only check below holds it to.
  bool handle(app::CommandCall call) override {
    // Keys with the plugin prefix belong to the families; one arriving here means the router
    // passed a family call on to the application.
    if (call.command.starts_with(shell::kPluginPrefix)) fuzz::fail("a family's call reached the application");
    return false;
  }
};

// The program's permissions and origin, built as its start-up builds them.
std::shared_ptr<shell::GuardedAuthority> compiled_in_authority() {
  // The default constants' window pattern, compiled as start-up compiles it; the page permissions
  // are resolved against it.
  const std::optional<shell::GlobPattern> window = shell::GlobPattern::compile(program::ParsedConstants{}.window_pattern);
  if (!window) fuzz::fail("the window pattern does not compile");
  return std::make_shared<shell::GuardedAuthority>(
      shell::make_permission_authority(program::build_permission_manifests(), program::resolve_page_permissions(*window)));
}

std::string compiled_in_origin() {
  const std::optional<shell::Url> url = shell::parse_url(program::ParsedConstants{}.dev_url);
  if (!url) fuzz::fail("the page address does not parse");
  // call_origin compares each call's page address with this origin to tell the application's own
  // page from others.
  return url->origin();
}

struct Shell {
  // All nine families are registered before the router is made from this Shell's permissions,
  // origin, registry and handler.
  Shell() : permissions(compiled_in_authority()), origin(compiled_in_origin()) {
    for (const char* name : {"app", "image", "webview", "window", "dialog"}) {
      families.add(std::make_unique<CatchAllFamily>(name));
    }
    families.add(std::make_unique<PathFamily>());
    families.add(std::make_unique<EventFamily>());
    families.add(std::make_unique<MenuFamily>("menu"));
    families.add(std::make_unique<MenuFamily>("resources"));
    router = std::make_unique<shell::CallRouter>(permissions, origin, families, handler);
  }
  std::shared_ptr<shell::GuardedAuthority> permissions;
  std::string origin;
  shell::FamilyRegistry families;
  Handler handler;
  std::unique_ptr<shell::CallRouter> router;
};

Shell& the_shell() {
  // Built once and never destroyed, so the router, families and permissions outlive every input.
  static Shell* const s = new Shell;
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Flag bits as the header comment gives them; the higher bits are ignored.
  const bool raw = (data[0] & 1) != 0;
  const bool elsewhere = (data[0] & 2) != 0;
  const bool other_window = (data[0] & 4) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  // The name runs to the first 0 byte; with none, the whole rest is the name and the arguments are
  // empty.
  const size_t end = rest.find('\0');
  const std::string key(rest.substr(0, end));
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  // The page's command name is a script string, which reaches the shell as UTF-8.
  if (!is_valid_utf8(key)) return 0;

  Shell& s = the_shell();
  const shell::PagePayload payload =
      raw ? shell::PagePayload(shell::RawBytes{std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(rest.data()), rest.size())})
          : shell::PagePayload(shell::JsonText{rest});
  std::variant<app::CommandArguments, std::string> arguments = shell::read_page_payload(payload);
  // JSON text that fails to read just skips the input, while a refused bytes payload fails the
  // run.
  if (std::holds_alternative<std::string>(arguments)) {
    if (raw) fuzz::fail("a bytes payload under the limit was refused");
    return 0;
  }

  shell::PageCall call;
  call.key = key;
  call.arguments = std::move(std::get<app::CommandArguments>(arguments));
  // The own page is the compiled-in origin followed by "/", so call_origin below matches it
  // against that same origin.
  call.page_url = elsewhere ? "https://elsewhere.example/page" : s.origin + "/";
  call.window_label = other_window ? "other" : "main";
  // The webview always carries its window's label.
  call.webview_label = call.window_label;
  const shell::CallOrigin origin = shell::call_origin(call.page_url, s.origin);
  // Computed before routing from the same key, origin and labels the router will see; a call
  // counts as allowed when check reports nothing against its site.
  const bool allowed = !s.permissions->check(shell::CallSite{key, origin, call.window_label, call.webview_label});

  Answers answers;
  // If this count moves while routing a refused call, a family ran without permission.
  const size_t family_calls = world().family_calls;
  s.router->route(std::move(call), shell::Reply(std::make_unique<RecordingResolver>(answers)));
  if (answers.resolved + answers.rejected != 1) fuzz::fail("the call was not answered exactly once");
  if (!allowed && (answers.rejected != 1 || world().family_calls != family_calls)) {
    fuzz::fail("a call without permission went on");
  }
  // A reply may be any JSON value here, since families answer with null, numbers, booleans and
  // strings; only a rejection's kind is checked.
  const json::ParseResult reply = json::Document::parse(answers.resolved == 1 ? answers.reply : answers.rejection);
  if (!reply.ok()) fuzz::fail("the answer is not JSON");
  if (answers.rejected == 1 && !reply->root().is_string()) fuzz::fail("a rejection is not a JSON string");
  return 0;
}
