// Absolute http(s) URLs as the shell needs them: the base of the application's pages and the
// origin of the page that makes a call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor::shell {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address keeps its brackets
  uint16_t port = 0;   // the scheme's default port when the text names none
  std::string path;    // from the first '/' on, query and fragment included; "/" at least

  // "scheme://host:port", the port always written.
  std::string origin() const;
  // "scheme://host:port" followed by the path.
  std::string text() const;
};

// Parses an absolute http or https URL. Anything else (other schemes, no host, a bad port,
// spaces or control characters) gives nothing.
std::optional<Url> parse_url(std::string_view text);

// The origin of an absolute URL of any scheme, or nothing when it has none that the shell
// could trust (file:, about:, data: and unparsable addresses).
std::optional<std::string> url_origin(std::string_view text);

// The address at which the window shows a page: "index.html" is the base itself, any other
// page name is resolved against the base's folder.
std::string page_address(const Url& base, std::string_view page);

}  // namespace quillmoor::shell
