// Message text of a record: the insertion parameters taken from its EventData or UserData,
// and the message template formatted with them ("%1", "%2!s!", "%%1234", "%n", ...).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reader/decoding/ir.h"
#include "reader/rendering/plain_text.h"
#include "reader/messages/provider_catalog.h"
#include "reader/utils/bump_arena.h"

namespace quillmoor::internal {

struct InsertionParameter {
  bool is_unsigned = false;  // the value is a non-negative integer, held in `number`
  uint64_t number = 0;
  PlainText text;
};

// The parameters of one record. Their texts are lent from `texts`, so the object is filled in
// place and reused from record to record (its buffers keep their capacity), never copied.
struct InsertionParameters {
  std::vector<InsertionParameter> values;  // at most kMaxInsertionParameters
  // One EventData element whose children hold no elements: the parameters line up with the
  // event definition's substitutions, so its type codes may apply.
  bool plain_event_data = false;
  std::string texts;

  InsertionParameters() = default;
  InsertionParameters(const InsertionParameters&) = delete;
  InsertionParameters& operator=(const InsertionParameters&) = delete;
};

// One parameter from the items of one element. Times get left-to-right marks around the
// date parts and a nine-digit fraction, as the system's message formatter writes them.
InsertionParameter make_insertion_parameter(const IrItem* items, uint64_t count);

// The parameters of the content elements (EventData, UserData) in document order, into `out`.
void collect_insertion_parameters(const IrTree& tree, std::span<const uint64_t> content_elements,
                                  InsertionParameters& out);

// The trimmed text of a "%%N" parameter reference: `digits` as a decimal u32, looked up in
// the catalog's parameter tables. No digits, a number above u32 or no text give none.
std::optional<std::string_view> lookup_parameter_message(const ProviderCatalog& catalog, std::string_view digits);

// The message formatted with the parameters, in the arena, trimmed. type_codes: the event
// definition's pairs when they apply (else null). Never longer than kMessageTextLimit plus
// one inserted text.
std::string_view format_message(std::string_view message, std::span<const InsertionParameter> parameters,
                                const std::vector<std::array<uint8_t, 2>>* type_codes, const ProviderCatalog& catalog,
                                BumpArena& arena);

// The text without its trailing NUL, space, line feed and carriage return characters.
std::string_view trim_message_end(std::string_view text);

}  // namespace quillmoor::internal
