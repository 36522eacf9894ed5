// The rendering entry of one record: the chunk-budget gate, the compiled road for template
// instances with the tree road behind it, the root member, the charge to the chunk, and the
// text turned into the record's JSON document.
#include "reader/render_record.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "common/unicode.h"
#include "reader/compiled/compiled.h"
#include "reader/compiled/compiled_file_caches.h"
#include "reader/decoding/tree_builder.h"
#include "reader/limits.h"
#include "reader/messages/rendering_info.h"
#include "reader/rendering/json_render.h"

namespace quillmoor::internal {

namespace {

EvtxError record_failed(uint64_t record_id, EvtxError cause) {
  return EvtxError::RecordFailed{record_id, std::make_unique<EvtxError>(std::move(cause))};
}

EvtxError output_too_large() { return EvtxError::record_model(std::string(kMsgOutputTooLarge)); }

uint64_t saturating_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// Capacity of the per-thread text buffer kept from one record to the next.
constexpr size_t kRetainedOutputBytes = size_t{1} << 20;

// Writes {"<root name>": <root value>} through the tree renderer.
Status render_root(JsonRenderContext& ctx, const IrElement& root) {
  if (ctx.count_nodes) {
    const uint64_t charge = root.attributes.length + root.children.length + 1;
    if (charge > ctx.node_budget) return EvtxError::record_model(std::string(kMsgTooManyNodes));
    ctx.node_budget -= charge;
  }
  if (ctx.output.size() > ctx.output_limit) return output_too_large();
  // Element names are checked XML names, so the key needs no escaping.
  ctx.output += "{\"";
  ctx.output.append(root.name.data, root.name.len);
  ctx.output += "\":";
  RenderStatus rendered =
      render_element_json(ctx, root, kOrdinaryElement);
  if (!rendered.ok()) return EvtxError::record_model(rendered.take_message());
  ctx.output.push_back('}');
  if (ctx.output.size() > ctx.output_limit) return output_too_large();
  return Status::success();
}

Status render_tree(const IrTree& tree, const ChunkContext& chunk, RecordBudget& budget, std::string& output) {
  JsonRenderContext ctx;
  ctx.output = std::move(output);
  ctx.output_limit = budget.output_limit;
  ctx.node_budget = budget.nodes_left;
  ctx.count_nodes = tree.body.count_nodes;
  ctx.tree = &tree;
  ctx.depth = 0;
  ctx.separate_attributes = chunk.settings->separate_attributes;
  ctx.names_may_collide = tree.body.names_may_collide;
  Status status = render_root(ctx, tree.element(tree.root));
  output = std::move(ctx.output);
  budget.nodes_left = ctx.node_budget;
  return status;
}

// The record's own instance through its compiled template. Returns true when the compiled
// road settled the record (success, or a failure in `status`); false sends it to the tree.
bool try_compiled_road(RawRecord::TemplateBody& body, ChunkContext& chunk, const RecordBudget& budget,
                       std::string& output, Status& status) {
  CompiledChunkState& state = chunk.compiled_state();
  if (state.in_use) {
    std::fputs("quillmoor: compiled-template state of a chunk entered twice\n", stderr);
    std::abort();
  }
  state.in_use = true;
  state.substitution_scratch.assign(body.nested.size(), NestedTemplateSlot{});
  CompiledRenderContext context{&body.root, &body.nested, &state.substitution_scratch, budget.output_limit,
                                budget.nodes_left};
  auto match = find_compiled_template(context, std::nullopt, /*depth=*/0, /*template_context=*/0, /*root_flag=*/1,
                                      chunk, state.store);
  if (!match) {
    state.in_use = false;
    return false;
  }
  const size_t start = output.size();
  thread_local std::string number_scratch;
  RenderStatus rendered = render_compiled_template(*match, state.store, context, number_scratch, output);
  state.in_use = false;
  if (output.size() > budget.output_limit) {
    status = output_too_large();
    return true;
  }
  if (rendered.ok()) {
    status = Status::success();
    return true;
  }
  // The tree road repeats the work and reports the failure if there really is one.
  output.resize(start);
  return false;
}

void add_rendering_info(IrTree& tree, const RawRecord& record, ChunkContext& chunk) {
  const ParserSettings& settings = *chunk.settings;
  render_rendering_info(settings.message_archive.get(), settings.provider_catalog.get(), tree, record.record_id,
                        *chunk.arena);
}

}  // namespace

Status render_record_text(RawRecord& record, RecordContext& context, std::string& output, RenderRoads roads,
                          bool& took_compiled_road) {
  took_compiled_road = false;
  ChunkContext& chunk = *context.chunk;
  RecordBudget& budget = context.budget;
  // With message data every record goes through its tree, which gains a RenderingInfo element.
  const bool enrich = chunk.settings->has_message_data();
  // The tree exists only while this record is rendered: everything the arena hands out from
  // here on goes back at once afterwards, so a chunk's arena holds its parse data and one
  // record's tree, not the trees of all its records.
  BumpArena& arena = *chunk.arena;
  auto* instance = std::get_if<RawRecord::TemplateBody>(&record.body);
  if (instance == nullptr) {
    IrTree& tree = std::get<IrTree>(record.body);
    if (!enrich) return render_tree(tree, chunk, budget, output);
    const BumpArena::Mark mark = arena.mark();
    add_rendering_info(tree, record, chunk);
    Status status = render_tree(tree, chunk, budget, output);
    arena.rewind(mark);
    return status;
  }

  if (roads == RenderRoads::Any && !enrich) {
    Status compiled;
    if (try_compiled_road(*instance, chunk, budget, output, compiled)) {
      took_compiled_road = true;
      return compiled;
    }
  }

  const BumpArena::Mark mark = arena.mark();
  IrTree tree;
  tree.body = new_ir_builder(instance->elements, arena);
  auto root = build_record_ir(context, instance->root, instance->nested, tree.body);
  Status status = root.ok() ? Status::success() : Status(root.take_error());
  if (root.ok()) {
    tree.root = root.value();
    if (enrich) add_rendering_info(tree, record, chunk);
    status = render_tree(tree, chunk, budget, output);
  }
  arena.rewind(mark);
  return status;
}

namespace {

[[gnu::noinline]] EvtxError invalid_utf8_output(std::string text) {
  std::string message = "invalid UTF-8 sequence at byte " + std::to_string(first_invalid_utf8(text));
  return EvtxError::SerializeOutput{std::move(text), std::move(message)};
}

// The record's document, charged to the chunk's document nodes: a document that would pass
// what is left fails the record, and stops being read as soon as it does.
RenderedRecord to_document(const RawRecord& record, const std::string& text, ChunkContext& chunk) {
  // The parse checks the UTF-8 itself; only a failed one asks whether the text was the cause,
  // which is reported before anything the JSON reader says.
  json::ParseResult parsed = json::Document::parse(text, chunk.remaining_document_nodes);
  if (!parsed.ok()) {
    if (json::passed_node_limit(parsed.error())) {
      chunk.remaining_document_nodes = 0;
      return RenderedRecord{
          record_failed(record.record_id, EvtxError::record_model(std::string(kMsgChunkDocumentNodes)))};
    }
    if (!is_valid_utf8(text)) return RenderedRecord{invalid_utf8_output(text)};
    return RenderedRecord{EvtxError::SerializeOutput{std::string(), parsed.take_error().message}};
  }
  chunk.remaining_document_nodes -= parsed.value().nodes.size();
  DecodedRecord decoded;
  decoded.document = std::move(parsed).value();
  decoded.record_id = record.record_id;
  decoded.seconds = record.seconds;
  decoded.nanoseconds = record.nanoseconds;
  return RenderedRecord{std::move(decoded)};
}

// Charges a kept document to the open's memory; false (and nothing held) when that would pass
// the allowance.
bool hold_document(const json::Document& document, ChunkContext& chunk) {
  const uint64_t bytes = held_document_bytes(document);
  OpenMeters& meters = chunk.meters();
  meters.hold_memory(bytes);
  if (meters.memory_spent()) {
    meters.release_memory(bytes);
    return false;
  }
  chunk.document_bytes += bytes;
  return true;
}

}  // namespace

uint64_t held_document_bytes(const json::Document& document) {
  return document.nodes.size() * sizeof(json::Node) + document.strings.size();
}

RenderedRecord render_record(RawRecord record) {
  ChunkContext& chunk = *record.chunk;
  if (const std::optional<std::string_view> refusal = chunk.budget_refusal(record.nodes_left)) {
    return RenderedRecord{record_failed(record.record_id, EvtxError::record_model(std::string(*refusal)))};
  }

  chunk.caches->rendered_records.fetch_add(1, std::memory_order_relaxed);
  // The text is only a step on the way to the document: one warm buffer per thread holds it.
  thread_local std::string output;
  output.clear();
  if (record.data_length > 0) output.reserve(2 * static_cast<size_t>(record.data_length));
  RecordContext context = RecordContext::of_chunk(chunk, RecordBudget{kRecordOutputLimit, record.nodes_left});
  const RenderRoads roads = chunk.settings->tree_road_only ? RenderRoads::TreeOnly : RenderRoads::Any;
  bool compiled = false;
  Status status = render_record_text(record, context, output, roads, compiled);
  if (compiled) chunk.caches->templates->compiled_records.fetch_add(1, std::memory_order_relaxed);
  const RecordBudget& budget = context.budget;

  // A failed record stays charged for what it produced and used.
  chunk.charge_output(output.size());
  chunk.remaining_nodes = saturating_sub(chunk.remaining_nodes, record.nodes_left - budget.nodes_left);

  // The text written and read again into the document, and the nodes rendered: charged before
  // the document is made, so a record that spends the allowance makes none.
  if (!chunk.charge_work(2 * output.size() + kWorkPerNode * (record.nodes_left - budget.nodes_left))) {
    status = EvtxError::record_model(std::string(kMsgWorkSpent));
  }
  RenderedRecord rendered = status.ok() ? to_document(record, output, chunk)
                                        : RenderedRecord{record_failed(record.record_id, status.take_error())};
  if (rendered.ok() && !hold_document(rendered.record().document, chunk)) {
    rendered = RenderedRecord{record_failed(record.record_id, EvtxError::record_model(std::string(kMsgMemorySpent)))};
  }
  // One huge record must not pin its buffer for the rest of the thread.
  if (output.capacity() > kRetainedOutputBytes) std::string().swap(output);
  return rendered;
}

}  // namespace quillmoor::internal
