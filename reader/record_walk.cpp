// Preparing a chunk for its walk, and the record walk of one chunk: one header after the other from offset 512, the end of the
// used area, resynchronisation after a damaged header, the chunk-budget gate and the parse
// of each record's BinXML into a RawRecord.
#include <algorithm>
#include <utility>

#include "reader/record_walk.h"

#include "reader/decoding/expansion.h"
#include "reader/decoding/names.h"
#include "reader/decoding/tokens.h"
#include "reader/decoding/tree_builder.h"
#include "reader/limits.h"
#include "reader/record_header.h"
#include "reader/utils/byte_cursor.h"

namespace quillmoor::internal {

namespace {

EvtxError budget_spent(uint64_t record_id, std::string_view refusal) {
  return EvtxError::RecordFailed{record_id, std::make_unique<EvtxError>(EvtxError::record_model(std::string(refusal)))};
}

// The first plausible record header behind the failed one at `offset`: one that passes every
// header check with its size copy, ends within the used area and carries an identifier of the
// chunk's range. The search stops where the last record's header would start.
std::optional<uint64_t> find_resume_offset(ChunkContext& chunk, uint64_t offset) {
  const LoadedChunk& header = chunk.chunk;
  const uint64_t used_end = std::min<uint64_t>(chunk.data_length(), header.free_space_offset);
  const uint64_t window_end = std::min<uint64_t>(used_end, uint64_t{header.last_record_data_offset} + 4);
  // The cursor pays for the bytes searched and the headers read; a spent allowance ends the search.
  ByteCursor search = chunk.cursor_at(offset + 1);
  while (const std::optional<uint64_t> found = find_record_signature(search, window_end)) {
    auto fields = read_record_header(search, /*check_size_copy=*/true);
    if (search.spent()) return std::nullopt;
    if (fields.ok() && *found + fields->size <= used_end && fields->record_id >= header.first_record_id &&
        fields->record_id <= header.last_record_id) {
      return found;
    }
    search.position = *found + 1;
  }
  return std::nullopt;
}

// After the header at `offset` failed: resynchronise, then deliver the failure or end the walk
// as step_after_unreadable_header decides.
[[gnu::noinline]] NextRecord after_unreadable_header(RecordIterator& it, uint64_t offset, EvtxError error) {
  ChunkContext& chunk = *it.chunk;
  const std::optional<uint64_t> resume_at = find_resume_offset(chunk, offset);
  it.more = resume_at.has_value();
  if (resume_at) it.next_offset = *resume_at;
  if (step_after_unreadable_header(chunk, offset, error, resume_at.has_value()) == UnreadableHeaderStep::EndSilently) {
    return RecordsEnd{};
  }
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
    // Built in place with the arena's memory: assigning would copy into the default heap.
    IrTreeBody elements;
    elements.elements = ArenaList<IrElement>(*context.arena);
    NestedInstanceTable nested(&context.chunk->record_memory());
    QM_TRY_ASSIGN(ExpandedInstance root,
                  expand_template_instance(context, std::move(*instance), elements, &nested, /*depth=*/0));
    return RecordBody(RawRecord::TemplateBody{std::move(root), std::move(nested), elements});
  }
  QM_TRY_ASSIGN(IrTree tree, parse_record_tree(context, fields));
  return RecordBody(tree);
}

}  // namespace

std::unique_ptr<PreparedChunk> prepare_chunk(std::shared_ptr<const ParserSettings> settings,
                                             std::shared_ptr<ParserCaches> caches, LoadedChunk chunk,
                                             BumpArena& arena) {
  arena.reset();

  auto prepared = std::make_unique<PreparedChunk>();
  ChunkContext& context = prepared->context;

  size_t pointers = 0;
  for (uint32_t pointer : chunk.template_pointers) pointers += pointer != 0 ? 1 : 0;
  if (pointers > 0) context.templates.entries.reserve(pointers);

  context.chunk = std::move(chunk);
  context.settings = std::move(settings);
  context.caches = std::move(caches);
  // Charged to the chunk like its records' reads: heads that overlap pay for every name they read.
  build_string_cache(context.chunk, context.string_cache, &context.work_meter());
  context.arena = &arena;
  context.keep_arena();
  context.template_instances = handle_template_instance;

  prepared->iterator.chunk = &context;
  return prepared;
}

NextRecord next_record(RecordIterator& it) {
  if (!it.more) return RecordsEnd{};
  ChunkContext& chunk = *it.chunk;
  const uint64_t offset = it.next_offset;

  // The end of the used area. Data that stops before it does (a chunk cut off by the end of the
  // file) fails the header read instead.
  if (offset >= chunk.chunk.free_space_offset) {
    it.more = false;
    return RecordsEnd{};
  }

  // Once the work is spent the walk only counts the records left, which fail: their headers
  // are still read for their identifiers, a header a record.
  auto header = read_record_header(chunk.cursor_at(offset), /*check_size_copy=*/false);
  if (!header.ok() && chunk.work.spent()) {
    header = read_record_header(ByteCursor(chunk.data(), chunk.data_length(), offset), /*check_size_copy=*/false);
  }
  if (!header.ok()) return after_unreadable_header(it, offset, header.take_error());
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
  // The nodes its body built, whether it parsed or not; its reads were charged as they were made.
  if (!chunk.charge_work(kWorkPerNode * used)) {
    return budget_spent(fields.record_id, kMsgWorkSpent);
  }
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
  return record;
}

UnreadableHeaderStep step_after_unreadable_header(const ChunkContext& chunk, uint64_t offset, const EvtxError& error,
                                                  bool next_header_found) {
  if (next_header_found) return UnreadableHeaderStep::ReportAndResume;
  if (error.is<EvtxError::Deserialize>()) {
    const DeserializationError& cause = error.as<EvtxError::Deserialize>().error;
    if (cause.is<DeserializationError::BadRecordSignature>() &&
        all_zero(cause.as<DeserializationError::BadRecordSignature>().found.data(), 4)) {
      return UnreadableHeaderStep::EndSilently;  // an empty slot
    }
    if (cause.is<DeserializationError::ShortRead>()) {
      const uint64_t length = chunk.data_length();
      // Data that stops at `offset` while the used area goes on is a cut-off chunk, not unused space.
      if (length >= kChunkSize || (offset < length && all_zero(chunk.data() + offset, length - offset))) {
        return UnreadableHeaderStep::EndSilently;
      }
    }
  }
  return UnreadableHeaderStep::ReportAndEnd;
}

}  // namespace quillmoor::internal
