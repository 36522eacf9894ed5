// What the page's process keeps of the large replies handed to it, and the guards on giving them
// out: a reply goes only to the realm it was parsed in, only for the whole one-shot token of its
// call, and the replies kept are bounded in number, bytes and values, the oldest dropped past any. No
// WebKit here: the extension holds its parsed values in it, the tests plain ones.
#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/limits.h"

namespace quillmoor::shell {

// Whether `given` is the token `held`, every byte of both compared: a NUL or anything else after
// the token makes another token. Takes as long whatever the first difference, so that a take's
// time tells nothing about how much of a guess was right.
bool same_token(std::string_view held, std::string_view given);

// Whether the document at `uri` is the application's own page: its origin is `app_origin`
// ("scheme://host:port"). No document is when the origin is unknown.
bool is_app_page(std::string_view uri, std::string_view app_origin);

// The replies a page's main frame has not taken yet, and those whose rows are still coming, each
// under its call's token with the rows that went ahead of it and the realm (an opaque identity:
// the engine's context of the document) they were parsed in. At most kMaxHeldReplies at once,
// holding kMaxHeldReplyBytes of text and kMaxHeldReplyValues parsed values together; past any the
// oldest goes (its call's take then fails, which its page sees as an error), but never the newest:
// one reply alone is always held. A reply is charged before it is parsed, so that the room it
// needs is made before the engine holds both.
template <class Part>
class HeldReplies {
 public:
  struct Held {
    std::string token;
    const void* realm;
    std::vector<Part> rows;     // the pieces of rows that came ahead, in order
    std::optional<Part> reply;  // once it has come
    bool broken = false;        // a piece of rows could not be read or parsed
    size_t bytes = 0;           // of text, the reply's and its rows'
    size_t values = 0;          // of JSON, counted in that text
  };

  Held* find(std::string_view token) {
    for (Held& held : held_) {
      if (same_token(held.token, token)) return &held;
    }
    return nullptr;
  }

  // A new reply under the token, parsed in the realm; the oldest goes when kMaxHeldReplies are
  // held.
  Held& add(std::string_view token, const void* realm) {
    while (held_.size() >= kMaxHeldReplies) drop_oldest();
    return held_.emplace_back(Held{std::string(token), realm, {}, std::nullopt, false, 0, 0});
  }

  // The held reply (or its rows) takes `bytes` more text holding `values` JSON values: the oldest
  // others go while all of them together are past kMaxHeldReplyBytes or kMaxHeldReplyValues.
  void charge(Held& held, size_t bytes, size_t values = 0) {
    held.bytes += bytes;
    bytes_ += bytes;
    held.values += values;
    values_ += values;
    while ((bytes_ > kMaxHeldReplyBytes || values_ > kMaxHeldReplyValues) && &held_.front() != &held) drop_oldest();
  }

  void remove(const Held* held) {
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (&*it == held) {
        bytes_ -= it->bytes;
        values_ -= it->values;
        held_.erase(it);
        return;
      }
    }
  }

  // The reply under the token, then each piece of its rows, once, and only to the realm it was
  // parsed in; nothing for any other token or realm, or before the reply has come.
  std::optional<std::vector<Part>> take(std::string_view token, const void* realm) {
    Held* held = find(token);
    if (held == nullptr || !held->reply || held->realm != realm) return std::nullopt;
    std::vector<Part> parts;
    parts.reserve(1 + held->rows.size());
    parts.push_back(std::move(*held->reply));
    for (Part& rows : held->rows) parts.push_back(std::move(rows));
    remove(held);
    return parts;
  }

  void clear() {
    held_.clear();
    bytes_ = 0;
    values_ = 0;
  }
  size_t size() const { return held_.size(); }
  size_t bytes() const { return bytes_; }
  size_t values() const { return values_; }

 private:
  void drop_oldest() {
    bytes_ -= held_.front().bytes;
    values_ -= held_.front().values;
    held_.pop_front();
  }

  std::list<Held> held_;  // oldest first; a removal moves none of the others
  size_t bytes_ = 0;      // the text of all of them
  size_t values_ = 0;     // the JSON values of all of them
};

}  // namespace quillmoor::shell
