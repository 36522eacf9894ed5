// The rendering entry of one record: the chunk-budget gate, the compiled road for template
// instances with the tree road behind it, and the text turned into the record's document.
#pragma once

#include <cstdint>
#include <string>

#include "quillmoor/evtx_error.h"
#include "quillmoor/evtx_record.h"
#include "reader/chunk_context.h"
#include "reader/record_walk.h"

namespace quillmoor::internal {

// Which roads render_record_text may take: the compiled road first (falling back to the tree),
// or the tree road alone (a test and benchmark seam).
enum class RenderRoads : uint8_t { Any, TreeOnly };

// The record's JSON text appended to output, drawing on the context's budget; tells whether the
// compiled road produced it. Charges nothing to the chunk; without message data it leaves the
// record as it was. Fails with RecordModel: build_record_ir's errors for a template record, the
// renderer's message (a node, depth or text failure of the tree), or the output limit's once the
// text passes the budget's output limit.
Status render_record_text(RawRecord& record, RecordContext& context, std::string& output, RenderRoads roads,
                          bool& took_compiled_road);

// Renders a parsed record into its document; consumes the record on every path. Charges the
// record's output and nodes to its chunk's budgets.
[[nodiscard]] RenderedRecord render_record(RawRecord record);

// The open's memory a kept document holds until the stream hands it out.
uint64_t held_document_bytes(const json::Document& document);

}  // namespace quillmoor::internal
