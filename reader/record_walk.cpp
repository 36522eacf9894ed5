// The record walk of one chunk: one header after the other from offset 512, the end of the
// used area, resynchronisation after a damaged header, the chunk-budget gate and the parse
// of each record's BinXML into a RawRecord.
#include <algorithm>
#include <utility>

#include "reader/binxml/expansion.h"
#include "reader/binxml/tokens.h"
#include "reader/record_walk.h"
#include "reader/limits.h"
#include "reader/utils/byte_cursor.h"

namespace quillmoor {

namespace {

EvtxError budget_spent(uint64_t record_id, std::string_view refusal) {
  return EvtxError::RecordFailed{record_id, std::make_unique<EvtxError>(EvtxError::record_model(std::string(refusal)))};
}

// Whether a failed header is just the unused tail of the chunk rather than damage.
bool is_silent_end(const ChunkContext& chunk, uint64_t offset, const EvtxError& error) {
  if (!error.is<EvtxError::Deserialize>()) return false;
  const DeserializationError& inner = error.as<EvtxError::Deserialize>().error;
  if (inner.is<DeserializationError::BadRecordSignature>()) {
    return all_zero(inner.as<DeserializationError::BadRecordSignature>().found.data(), 4);
  }
  if (inner.is<DeserializationError::ShortRead>()) {
    const uint64_t length = chunk.data_length();
    if (length >= kChunkSize) return true;
    return offset >= length || all_zero(chunk.data() + offset, length - offset);
  }
  return false;
}

// After the header at `offset` failed: find the next plausible record and decide whether the
// failure is reported or ends the walk quietly.
[[gnu::noinline]] NextRecord resynchronise(RecordIterator& it, uint64_t offset, EvtxError error) {
  ChunkContext& chunk = *it.chunk;
  const LoadedChunk& header = chunk.chunk;
  const uint64_t used_end = std::min<uint64_t>(chunk.data_length(), header.free_space_offset);
  const uint64_t window_end = std::min<uint64_t>(used_end, uint64_t{header.last_record_data_offset} + 4);

  std::optional<uint64_t> candidate;
  uint64_t from = offset + 1;
  while (auto p = find_record_signature(chunk, from, window_end)) {
    auto fields = read_record_header(chunk.data(), chunk.data_length(), *p, /*check_size_copy=*/true);
    if (fields.ok() && *p + fields->size <= used_end && fields->record_id >= header.first_record_id &&
        fields->record_id <= header.last_record_id) {
      candidate = *p;
      break;
    }
    from = *p + 1;
  }

  if (candidate) {
    it.more = true;
    it.next_offset = *candidate;
    return boxed_cause_error(chunk, offset, std::move(error));
  }
  it.more = false;
  if (is_silent_end(chunk, offset, error)) return RecordsEnd{};
  return boxed_cause_error(chunk, offset, std::move(error));
}

// The token loop over a record that is not a bare template instance.
Result<IrTree> parse_record_tree(RecordContext& context, const RecordHeaderFields& fields) {
  BumpArena& arena = *context.arena;
  IrTree tree;
  tree.body.elements = ArenaList<IrElement>::with_capacity(
      arena, std::max(kMinElementReserve, fields.binxml_length / kBytesPerElementEstimate));
  auto roots = parse_binxml_fragment(context, context.data + fields.binxml_offset, fields.binxml_length, tree.body,
                                     FragmentMode::Plain, /*depth=*/0);
  if (!roots.ok()) {
    drop_ir_element_table(tree.body.elements);
    return roots.take_error();
  }
  if (roots->root) {
    tree.root = *roots->root;
  } else {
    // A fragment without any element still makes a document: an empty Event.
    static constexpr char kEmptyRootName[] = "Event";
    IrElement event;
    event.name = Utf8Ref{kEmptyRootName, sizeof(kEmptyRootName) - 1};
    event.attributes = ArenaList<IrAttribute>(arena);
    event.children = ArenaList<IrItem>(arena);
    tree.root = tree.body.elements.length;
    tree.body.elements.push(event);
  }
  return tree;
}

using RecordBody = std::variant<IrTree, RawRecord::TemplateBody>;

Result<RecordBody> parse_record_body(RecordContext& context, const RecordHeaderFields& fields) {
  const uint8_t* fragment = context.data + fields.binxml_offset;
  QM_TRY_ASSIGN(SingleInstanceResult single, try_parse_template_instance_record(context, fragment, fields.binxml_length));
  if (auto* instance = std::get_if<TemplateInstance>(&single)) {
    RawRecord::TemplateBody body;
    body.elements.elements = ArenaList<IrElement>(*context.arena);
    QM_TRY_ASSIGN(body.root,
                  expand_template_instance(context, std::move(*instance), body.elements, &body.nested, /*depth=*/0));
    return RecordBody(std::move(body));
  }
  QM_TRY_ASSIGN(IrTree tree, parse_record_tree(context, fields));
  return RecordBody(tree);
}

}  // namespace

NextRecord next_record(RecordIterator& it) {
  // Carved records are only looked for when the settings ask for a slack scan, which never
  // sets a slack range here; the range stays empty.
  if (!it.more) return RecordsEnd{};
  ChunkContext& chunk = *it.chunk;
  const uint64_t length = chunk.data_length();
  const uint64_t free_space = chunk.chunk.free_space_offset;
  const uint64_t offset = it.next_offset;

  if (offset >= std::min(free_space, length)) {
    it.more = false;
    if (length >= kChunkSize || offset >= free_space) return RecordsEnd{};
    // The data stops before the used area does: a chunk cut off by the end of the file.
    const uint64_t available = offset < length ? length - offset : 0;
    return boxed_cause_error(chunk, offset,
                             EvtxError::short_read(offset, kRecordHeaderSize, available, "EVTX record header"));
  }

  auto header = read_record_header(chunk.data(), length, offset, /*check_size_copy=*/false);
  if (!header.ok()) return resynchronise(it, offset, header.take_error());
  const RecordHeaderFields& fields = *header;

  if (fields.record_id == chunk.chunk.last_record_id) {
    it.more = false;
  } else {
    it.more = true;
    it.next_offset = offset + fields.size;
  }

  if (const std::optional<std::string_view> refusal = chunk.budget_refusal(kRecordNodeBudget)) {
    return budget_spent(fields.record_id, *refusal);
  }

  RecordContext context = RecordContext::of_chunk(chunk);
  auto body = parse_record_body(context, fields);
  const uint64_t used = kRecordNodeBudget - context.budget.nodes_left;
  chunk.remaining_nodes = chunk.remaining_nodes > used ? chunk.remaining_nodes - used : 0;
  if (!body.ok()) {
    return EvtxError::RecordFailed{fields.record_id, std::make_unique<EvtxError>(body.take_error())};
  }

  RawRecord record{std::move(body).value()};
  record.chunk = &chunk;
  record.record_id = fields.record_id;
  record.seconds = fields.time.seconds;
  record.nanoseconds = fields.time.nanoseconds;
  record.nodes_left = context.budget.nodes_left;
  record.data_offset = fields.binxml_offset;
  record.data_length = static_cast<uint32_t>(fields.binxml_length);
  record.carved = false;
  return record;
}

}  // namespace quillmoor
