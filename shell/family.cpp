/*
 * Reply hands one answer to a call's resolver: resolve and reject move the resolver out, so any
 * later answer is ignored, and the destructor rejects a call left unanswered. Rejections are
 * shortened when too long. TableFamily runs a command by name from its table and rejects unknown
 * names, while FamilyRegistry keeps one family per name.
 */
#include "shell/family.h"

#include "json/document.h"
#include "json/text.h"
#include "shell/limits.h"
#include "shell/page_text.h"

namespace quillmoor::shell {

Reply::~Reply() {
  if (resolver_) resolver_->reject(json::json_string_text("the call was dropped without an answer"));
}

void Reply::resolve(std::string json_text) {
  if (!resolver_) return;
  // Emptying resolver_ before answering means a second resolve or reject on this Reply does
  // nothing.
  std::unique_ptr<app::CallResolver> resolver = std::move(resolver_);
  resolver->resolve(std::move(json_text));
}

void Reply::reject_value(std::string json_value) {
  if (!resolver_) return;
  // Every rejection passes here, the application's (JSON strings already) too.
  if (json_value.size() > kMaxRejectionTextBytes) {
    // A JSON string is unquoted so its text, not its escapes, gets shortened; any other value is
    // shortened as raw text.
    const json::ParseResult value = json::Document::parse(json_value);
    const std::string_view text = value.ok() && value->root().is_string() ? value->root().as_string() : json_value;
    json_value = json::json_string_text(bounded_rejection_text(text));
  }
  std::unique_ptr<app::CallResolver> resolver = std::move(resolver_);
  resolver->reject(std::move(json_value));
}

void Reply::reject(std::string_view message) { reject_value(json::json_string_text(bounded_rejection_text(message))); }

void reject_unknown_command(FamilyCall& call) { call.reply.reject(app::command_not_found_message(call.command)); }

void TableFamily::invoke(FamilyCall& call) {
  for (const Command& command : commands_) {
    if (command.name == call.command) {
      command.run(call);
      return;
    }
  }
  reject_unknown_command(call);
}

void FamilyRegistry::add(std::unique_ptr<CommandFamily> family) {
  for (std::unique_ptr<CommandFamily>& existing : families_) {
    // A later family with the same name replaces the earlier one in its place.
    if (existing->name() == family->name()) {
      existing = std::move(family);
      return;
    }
  }
  families_.push_back(std::move(family));
}

CommandFamily* FamilyRegistry::find(std::string_view name) const {
  for (const std::unique_ptr<CommandFamily>& family : families_) {
    if (family->name() == name) return family.get();
  }
  return nullptr;
}

}  // namespace quillmoor::shell
