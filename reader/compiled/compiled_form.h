// The compiled form of a template: ready JSON text (`literal`) and a short program of ops that
// splice one record's substitution values into it. Built once by the template compiler,
// immutable afterwards and shared between chunks by reference count.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "reader/limits.h"
#include "reader/utils/seeded_hash.h"

namespace quillmoor::internal {

// Byte offsets into a template's literal; {0, 0} is the empty text.
struct LiteralRange {
  uint32_t start = 0;
  uint32_t end = 0;
};

enum class OpCode : uint8_t {
  CopyLiteral = 0,           // first: the range to copy
  OptionalMember = 1,        // substitution absent: skip `skip` ops; else write `first`
  OptionalObject = 2,        // all of dependency_ids[list) absent: write `first` (null), skip; else `second`
  DeferredComma = 3,         // a comma unless the output ends in '{'
  SubstitutionValue = 4,     // flag: omit when absent; `first` key, then the value or `second`
  SubstitutedElement = 5,    // flag: has text; substitution: the text; `first` null; attribute_parts[list)
  NestedInstanceMember = 6,  // flag: comma first; sibling_names[list)
};

// One instruction; fixed size. Lists an op refers to live in the template, at [list_start, list_end).
struct CompiledOp {
  OpCode code = OpCode::CopyLiteral;
  uint8_t flag = 0;
  uint16_t substitution = 0;
  uint32_t skip = 0;
  LiteralRange first;
  LiteralRange second;
  uint32_t list_start = 0;
  uint32_t list_end = 0;
};

enum class AttributeKind : uint16_t {
  StaticMember = 0,       // text: the whole member, key and value
  SubstitutedMember = 1,  // text: the key; the value comes from the substitution
};

struct AttributePart {
  AttributeKind kind = AttributeKind::StaticMember;
  uint16_t substitution = 0;
  LiteralRange text;
};

// An element member name written earlier in the same object, and how many members bore it.
struct SiblingName {
  LiteralRange name;
  uint32_t count = 0;
};

// A substitution written as a JSON value (its nested instance, if any, is compiled too).
struct ValueSlot {
  uint16_t substitution = 0;
  uint16_t context = 0;
};

enum class PresenceKind : uint16_t {
  PlainValue = 0,     // must hold an ordinary value
  NestedOrEmpty = 1,  // must hold a nested instance or an empty value
};

struct PresenceCheck {
  PresenceKind kind = PresenceKind::PlainValue;
  uint16_t substitution = 0;
};

// One fact of a template model: not known, a number from the template's own text, or the
// substitution that will hold it.
struct ModelValue {
  enum class Kind : uint8_t { None, Number, Substitution };
  Kind kind = Kind::None;
  uint64_t number = 0;        // Number
  uint16_t substitution = 0;  // Substitution

  static ModelValue of_number(uint64_t n) { return ModelValue{Kind::Number, n, 0}; }
  static ModelValue of_substitution(uint16_t index) { return ModelValue{Kind::Substitution, 0, index}; }
  bool operator==(const ModelValue&) const = default;
};

// What message lookups need from a record, read once from its template instead of from each
// record's tree. Only built when message data is configured.
struct TemplateModel {
  enum class State : uint8_t {
    Absent,         // no message data, or a placeholder stood where one value was expected
    NotApplicable,  // the root is not Event, has a RenderingInfo child, or has no System child
    Present,
  };
  State state = State::Absent;
  std::vector<uint16_t> root_placeholders;    // placeholders among Event's own children
  std::vector<uint16_t> system_placeholders;  // placeholders among System's own children
  ModelValue task, level, opcode, keywords, event_record_id;
  ModelValue qualifiers;     // EventID's Qualifiers attribute
  ModelValue provider;       // Provider's Name attribute when it is one substitution
  std::string provider_name;  // Provider's Name attribute as text otherwise

  // What the model adds to a compiled template's size.
  uint64_t size() const {
    if (state == State::Absent) return 0;
    return provider_name.size() + 2 * (root_placeholders.size() + system_placeholders.size());
  }
};

struct CompiledTemplate {
  TemplateModel model;
  std::string literal;
  std::vector<CompiledOp> ops;
  std::vector<uint16_t> dependency_ids;
  std::vector<ValueSlot> value_slots;
  std::vector<PresenceCheck> presence_checks;
  std::vector<uint16_t> string_array_slots;  // where a StringArrayType value may stand
  std::vector<AttributePart> attribute_parts;
  std::vector<SiblingName> sibling_names;
  // Nested-instance members inside an EventData or UserData object: a nested root named Data
  // there would join the object's Data children on the tree road, so such records decline.
  std::vector<uint16_t> data_section_members;
  std::string root_name;

  std::string_view text(LiteralRange r) const { return std::string_view(literal).substr(r.start, r.end - r.start); }
  // The measure charged to a chunk's compile budget and to the file-wide cache.
  uint64_t size() const {
    return kCompiledTemplateBaseSize + literal.size() + 32 * ops.size() +
           2 * (dependency_ids.size() + string_array_slots.size()) +
           4 * (value_slots.size() + presence_checks.size()) + root_name.size() + model.size();
  }
};

// Which compiled form a chunk asks for: a definition offset, a context (always 0) and whether
// the text is wrapped as {"root name": …} (a record's own instance) or a bare value (nested).
struct CompiledTemplateKey {
  uint32_t definition_offset = 0;
  uint16_t context = 0;
  uint8_t root_flag = 0;

  uint64_t packed() const {
    return (uint64_t{definition_offset} << 24) | (uint64_t{context} << 8) | root_flag;
  }
};

// One chunk's compiled templates: each key answered once (a store index or none), the
// templates in the order they were first asked for, and what the chunk may still compile.
struct CompiledTemplateStore {
  std::vector<std::shared_ptr<const CompiledTemplate>> templates;
  std::unordered_map<uint64_t, std::optional<uint64_t>, SeededIntHash> index;
  uint64_t compile_budget = kChunkCompileBudget;
};

// The compiled form found for one nested instance of the record being rendered.
struct NestedTemplateSlot {
  bool resolved = false;
  uint64_t store_index = 0;
  uint64_t instance_index = 0;
};

// The compiled road's state in one chunk: its store, the nested-instance slots of the record
// being rendered, and whether a rendering is using them (the road is not reentrant).
struct CompiledChunkState {
  bool in_use = false;
  CompiledTemplateStore store;
  std::vector<NestedTemplateSlot> substitution_scratch;  // one slot per nested instance of a record
};

}  // namespace quillmoor::internal
