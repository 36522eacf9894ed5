// Reads a template instance: header, inline definition skip, descriptors, then the values.
// Each value is read by its type and then held to the size its descriptor gives.

#include "reader/decoding/template_instance.h"

#include <cstring>

#include "reader/cursor_error.h"
#include "reader/decoding/substitution_value.h"
#include "reader/limits.h"

namespace quillmoor::internal {
namespace {

// Steps over a definition stored right after the instance header; its body is parsed only
// when the definition is looked up.
Status skip_inline_definition(ByteCursor& c, TemplateInstance& instance) {
  if (!c.skip(4)) return short_read(c, 4, "next_template_offset");
  const uint8_t* guid;
  if (!c.read_bytes(16, guid)) return short_read(c, 16, "template_guid");
  uint32_t data_size;
  if (!c.read_u32(data_size)) return short_read(c, 4, "template_data_size");
  const uint64_t end = c.position + data_size;
  if (end > c.size) return EvtxError::out_of_range(end, c.size, "Skip cached template");
  std::array<uint8_t, 16> id;
  std::memcpy(id.data(), guid, id.size());
  instance.template_guid = id;
  if (!c.skip(data_size)) return short_read(c, data_size, "Skip cached template");
  return Status::success();
}

// All descriptors are read and checked before any value, so a damaged count fails here,
// bounded by the chunk data, before anything is allocated for the values. `descriptors` gets
// the bytes read, which the values are then sized by.
Status check_descriptors(ByteCursor& c, uint32_t count, const uint8_t*& descriptors) {
  const uint64_t bytes = uint64_t{count} * kSubstitutionDescriptorSize;
  const uint64_t at = c.position;
  if (c.has(bytes)) {
    if (!c.read_bytes(bytes, descriptors)) return short_read(c, bytes, "substitution descriptors");
    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t code = descriptors[i * kSubstitutionDescriptorSize + 2];
      if (!is_valid_value_type_code(code)) {
        DeserializationError::InvalidValueType error{code, at + i * kSubstitutionDescriptorSize + 3};
        return DeserializationError{error};
      }
    }
    return Status::success();
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t size;
    uint8_t code, reserved;
    if (!c.read_u16(size)) return short_read(c, 2, "u16");
    if (!c.read_u8(code)) return short_read(c, 1, "u8");
    if (!is_valid_value_type_code(code)) {
      return DeserializationError{DeserializationError::InvalidValueType{code, c.position}};
    }
    if (!c.read_u8(reserved)) return short_read(c, 1, "u8");
  }
  return Status::success();
}

// Reads one value and holds it to the size its descriptor gives.
Result<BinXmlValue> read_substitution_value(ByteCursor& c, uint16_t size, uint8_t code, AnsiCodePage codepage,
                                            BumpArena& arena) {
  const uint64_t start = c.position;
  QM_TRY_ASSIGN(BinXmlValue value, read_substitution_payload(c, size, code, codepage, arena));
  const uint64_t consumed = c.position - start;
  if (consumed == size) return value;
  if (consumed < size) {
    const uint64_t end = start + size;
    if (end > c.size) return EvtxError::out_of_range(end, c.size, "Broken record");
    if (!c.skip(size - consumed)) return short_read(c, size - consumed, "Broken record");
    return value;
  }
  // A zero size on a fixed-width type means the value is absent: the next one starts here.
  if (size == 0) {
    c.position = start;
    return BinXmlValue::null();
  }
  return EvtxError::short_read(start, consumed, size, "template value");
}

}  // namespace

Result<TemplateInstance> read_template_instance(ByteCursor& cursor, AnsiCodePage codepage, BumpArena& arena) {
  TemplateInstance instance;
  if (!cursor.skip(1)) return short_read(cursor, 1, "u8");
  if (!cursor.read_u32(instance.template_id)) return short_read(cursor, 4, "u32");
  if (!cursor.read_u32(instance.definition_offset)) return short_read(cursor, 4, "u32");
  if (instance.definition_offset == static_cast<uint32_t>(cursor.position)) {
    QM_TRY(skip_inline_definition(cursor, instance));
  }
  uint32_t count;
  if (!cursor.read_u32(count)) return short_read(cursor, 4, "u32");
  const uint8_t* descriptors = nullptr;
  QM_TRY(check_descriptors(cursor, count, descriptors));

  instance.values.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* d = descriptors + i * kSubstitutionDescriptorSize;
    QM_TRY_ASSIGN(BinXmlValue value, read_substitution_value(cursor, load_le16(d), d[2], codepage, arena));
    instance.values.push_back(value);
  }
  return instance;
}

}  // namespace quillmoor::internal