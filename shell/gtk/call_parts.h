// A page call as its page's process sends it to the program: its strings as UTF-8 bytes, each
// with what that process measured of it. The program trusts none of it for size or encoding:
// the bytes are checked here, off the main loop, before the arguments are parsed. GLib only (its
// base64 decoder), no WebKit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/call_router.h"

namespace quillmoor::shell {

// One string of the call. Its bytes are left empty when the page's process found it past its
// limit (`measured` then counts past it) or holding a lone surrogate (not `well_formed`).
struct CallString {
  bool present = false;      // the call had a string there
  bool well_formed = true;   // no lone surrogate, as the page's process measured
  uint64_t measured = 0;     // its UTF-8 length as the page's process measured
  std::string_view bytes;
};

struct CallParts {
  bool is_object = false;  // the call was an object {cmd, args} or {cmd, bytes64}
  CallString cmd;
  CallString args;
  CallString bytes64;
};

struct ParsedCall {
  std::string key;
  app::CommandArguments arguments;
};

// The command name and its parsed arguments, or the rejection text, checked in this order: an
// object, a command name that is a string, well-formed and within its limit, then bytes64 (base64,
// strictly) or else args (JSON text), each well-formed and within its limit, then the arguments'
// shape and grammar. A string whose bytes are not UTF-8, or not as long as measured, is unreadable.
std::variant<ParsedCall, std::string> parse_call(const CallParts& parts);

}  // namespace quillmoor::shell
