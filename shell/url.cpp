#include "shell/url.h"

#include <charconv>

namespace quillmoor::shell {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool has_space_or_control(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return true;
  }
  return false;
}

}  // namespace

std::string Url::origin() const { return scheme + "://" + host + ":" + std::to_string(port); }

std::string Url::text() const { return origin() + path; }

std::optional<Url> parse_url(std::string_view text) {
  if (text.empty() || has_space_or_control(text)) return std::nullopt;
  const size_t colon = text.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  Url url;
  url.scheme = lowered(text.substr(0, colon));
  if (url.scheme == "http") {
    url.port = 80;
  } else if (url.scheme == "https") {
    url.port = 443;
  } else {
    return std::nullopt;
  }
  std::string_view rest = text.substr(colon + 3);
  const size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  const std::string_view tail = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  // "http://host?q" has the path "/?q".
  if (tail.empty() || tail.front() != '/') url.path.push_back('/');
  url.path.append(tail);

  // Credentials in front of the host are not part of the origin: "http://localhost:1420@evil/"
  // is a page on "evil".
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
    for (const char c : host.substr(1, host.size() - 2)) {
      if (!((c >= '0' && c <= '9') || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.')) {
        return std::nullopt;
      }
    }
  } else {
    const size_t port_colon = authority.rfind(':');
    host = authority.substr(0, port_colon);
    if (port_colon != std::string_view::npos) port = authority.substr(port_colon + 1);
    for (const char c : host) {
      if (!is_host_char(lower(c))) return std::nullopt;
    }
  }
  if (host.empty() || host == "[]") return std::nullopt;
  url.host = lowered(host);
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) return std::nullopt;
    url.port = static_cast<uint16_t>(value);
  }
  return url;
}

std::optional<std::string> url_origin(std::string_view text) {
  const std::optional<Url> url = parse_url(text);
  if (!url) return std::nullopt;
  return url->origin();
}

std::string page_address(const Url& base, std::string_view page) {
  if (page == "index.html") return base.text();
  std::string path = base.path;
  const size_t cut = path.find_first_of("?#");
  if (cut != std::string::npos) path.resize(cut);
  path.resize(path.rfind('/') + 1);
  return base.origin() + path + std::string(page);
}

}  // namespace quillmoor::shell
