/*
 * Turns a page's payload into command arguments and sends each call on to whoever answers it.
 * read_page_payload bounds the payload's size and, for JSON, its value count and nesting before it
 * parses. CallRouter::route runs the permission check first, hands plugin-prefixed keys to the
 * named family, and gives every other key to the application's handler through a resolver that
 * shares the reply with the router.
 */
#include "shell/call_router.h"

#include "json/document.h"
#include "shell/argument_shape.h"

namespace quillmoor::shell {

namespace {

// The page's reply channel shared between the handler and the shell, so that the shell can
// still answer a call that the handler declined after taking it.
struct SharedReply {
  explicit SharedReply(Reply r) : reply(std::move(r)) {}
  Reply reply;
};

class HandlerResolver final : public app::CallResolver {
 public:
  explicit HandlerResolver(std::shared_ptr<SharedReply> shared) : shared_(std::move(shared)) {}
  void resolve(std::string json_text) override { shared_->reply.resolve(std::move(json_text)); }
  void reject(std::string json_value) override { shared_->reply.reject_value(std::move(json_value)); }
  app::EarlyRows* early_rows() override { return shared_->reply.early_rows(); }
  std::shared_ptr<const std::atomic<bool>> cancel_flag() override { return shared_->reply.cancel_flag(); }

 private:
  // Keeps the reply alive after the command, resolver included, has been moved into the handler,
  // so the router can still reject the call when the handler declines it.
  std::shared_ptr<SharedReply> shared_;
};

std::string too_large(size_t size) {
  return "invalid args: the payload of " + std::to_string(size) + " bytes is larger than the limit of " +
         std::to_string(kMaxCallPayloadBytes) + " bytes";
}

}  // namespace

std::variant<app::CommandArguments, std::string> read_page_payload(const PagePayload& payload) {
  if (const RawBytes* raw = std::get_if<RawBytes>(&payload)) {
    if (raw->bytes.size() > kMaxCallPayloadBytes) return too_large(raw->bytes.size());
    // The span does not own its bytes, so they are copied into a vector that the arguments own.
    return app::CommandArguments(app::RawPayload{std::vector<uint8_t>(raw->bytes.begin(), raw->bytes.end())});
  }
  std::string_view text = std::get<JsonText>(payload).text;
  if (text.size() > kMaxCallPayloadBytes) return too_large(text.size());
  // An empty view may have no pointer at all, which the parser must not copy from.
  if (text.empty()) text = std::string_view("", 0);
  // Counted before it is parsed: the tree, not the text, is what a large argument costs.
  if (std::optional<std::string> refusal = argument_shape_refusal(argument_shape(text))) return *refusal;
  // The value limit is also given to the parser, on top of the shape check above.
  json::ParseResult doc = json::Document::parse(text, kMaxArgumentValues);
  if (!doc.ok()) return "invalid args: the payload is not JSON: " + json::parse_failure_message(doc.error());
  return app::CommandArguments(std::move(doc).value());
}

void CallRouter::route(PageCall call, Reply reply) const {
  const CallOrigin origin = call_origin(call.page_url, app_origin_);
  const CallSite site{call.key, origin, call.window_label, call.webview_label};
  if (std::optional<std::string> refusal = authority_->check(site)) {
    reply.reject(*refusal);
    return;
  }

  const std::string_view key = call.key;
  if (key.starts_with(kPluginPrefix)) {
    const std::string_view rest = key.substr(kPluginPrefix.size());
    // The rest is FAMILY|COMMAND; e.g. "fs|read" gives family "fs" and command "read". Without a
    // bar, the whole rest is taken as the family name and the call is rejected as not found, even
    // when that family exists.
    const size_t bar = rest.find('|');
    const std::string_view family_name = rest.substr(0, bar);
    CommandFamily* family = families_.find(family_name);
    if (family == nullptr || bar == std::string_view::npos) {
      reply.reject("plugin " + std::string(family_name) + " not found");
      return;
    }
    FamilyCall family_call{rest.substr(bar + 1), call.arguments, reply, call.window, services_, call.window_label, call.page};
    family->invoke(family_call);
    return;
  }

  auto shared = std::make_shared<SharedReply>(std::move(reply));
  app::CommandCall command;
  command.command = call.key;
  command.arguments = std::move(call.arguments);
  command.resolver = std::make_unique<HandlerResolver>(shared);
  // A false return means the handler declined the name; the shared reply then answers with the
  // not-found message.
  if (!handler_.handle(std::move(command))) {
    shared->reply.reject(app::command_not_found_message(call.key));
  }
}

}  // namespace quillmoor::shell
