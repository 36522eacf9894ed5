// Logs rendered with message data, and the helpers that read the RenderingInfo element out of a
// record's text, for the tests of the message road on built and on real logs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "reader/messages/message_archive.h"
#include "reader/messages/provider_catalog.h"

namespace quillmoor::testing {

using namespace internal;

// A provider GUID that no test catalog knows.
inline constexpr std::array<uint8_t, 16> kUnknownGuid = {0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09};

struct MessageData {
  std::shared_ptr<const MessageArchive> archive;
  std::shared_ptr<const ProviderCatalog> catalog;
};

// describe() of every record of a log rendered with the message data.
std::vector<std::string> render_log(const std::string& path, const MessageData& data, uint64_t workers = 1);

// A record text as describe() writes it: control characters as \u00XX escapes. Expected
// texts are written with the shorter \r, \n and \t.
std::string as_written(std::string text);

// The RenderingInfo member of a record text, or "<none>".
std::string rendering_info_of(const std::string& text);

}  // namespace quillmoor::testing
