/*
 * Test drivers for template instances and for the record path. read_instance_at decodes one
 * instance at a chunk offset and turns its values or its error into text, along with where the
 * cursor stopped. build_record runs one record through recognition, expansion and IR building, and
 * stops at the first failure with its description. The tree is allocated in the chunk's arena, so
 * a result is usable only while that chunk lives.
 */
#include "tests/support/template_fixtures.h"

#include "reader/decoding/tree_builder.h"
#include "reader/utils/byte_cursor.h"
#include "tests/support/error_text.h"
#include "tests/support/tree_dump.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {

InstanceRead read_instance_at(const std::vector<uint8_t>& data, uint64_t offset, BumpArena& arena) {
  ByteCursor cursor(data.data(), data.size(), offset);
  Result<TemplateInstance> result = read_template_instance(cursor, AnsiCodePage::Windows1252, arena);
  InstanceRead read;
  // The end position is kept even on failure, so tests can see how far decoding got before the
  // error.
  read.end = cursor.position;
  if (!result.ok()) {
    read.text = "error: " + describe(result.error());
    return read;
  }
  read.text = describe_values(result->values);
  read.guid = result->template_guid;
  read.template_id = result->template_id;
  read.definition_offset = result->definition_offset;
  return read;
}

InstanceRead read_instance(const std::vector<uint8_t>& body, BumpArena& arena) {
  // The body starts after 16 filler bytes, so its offset inside the buffer is 16 and not 0.
  std::vector<uint8_t> data(16, 0xEE);
  data.insert(data.end(), body.begin(), body.end());
  return read_instance_at(data, 16, arena);
}

std::string BuiltRecord::dump() const {
  if (!root) return "error: " + error;
  return dump_element(tree, *root);
}

BuiltRecord build_record(PreparedTestChunk& chunk, uint64_t offset, uint64_t length, RecordBudget budget) {
  BuiltRecord out;
  out.tree.elements = ArenaList<IrElement>(chunk.arena());
  RecordContext context = RecordContext::of_chunk(chunk.context(), budget);
  // The budget as it stands wherever the road stops.
  struct KeepBudget {
    BuiltRecord& out;
    RecordContext& context;
    // keep is declared after out and context, so it is destroyed before them, and both references
    // are still valid when the destructor copies the budget.
    ~KeepBudget() { out.budget = context.budget; }
  } keep{out, context};
  Result<SingleInstanceResult> single = try_parse_template_instance_record(context, chunk.data() + offset, length);
  if (!single.ok()) {
    out.error = describe(single.error());
    return out;
  }
  // A successful parse can yield something other than a single TemplateInstance, and that case is
  // reported as an error.
  auto* instance = std::get_if<TemplateInstance>(&single.value());
  if (instance == nullptr) {
    out.error = "not a single instance";
    return out;
  }
  // The instance is moved into expansion at depth 0, and any nested instances it meets are
  // collected in out.nested.
  Result<ExpandedInstance> expanded = expand_template_instance(context, std::move(*instance), out.tree, &out.nested, 0);
  if (!expanded.ok()) {
    out.error = describe(expanded.error());
    return out;
  }
  out.expanded = std::move(expanded.value());
  Result<uint64_t> root = build_record_ir(context, *out.expanded, out.nested, out.tree);
  if (!root.ok()) {
    out.error = describe(root.error());
    return out;
  }
  out.root = root.value();
  return out;
}

}  // namespace quillmoor::testing
