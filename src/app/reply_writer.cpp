#include "src/app/reply_writer.h"


#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <type_traits>

#include "json/text.h"
#include "quillmoor/platform_file.h"
#include "quillmoor/limits.h"
#include "src/app/indented_json.h"
#include "src/app/reply_row.h"

namespace quillmoor::app {

namespace {

using namespace reply_row;

// Appends ,"records":[…] to an object that already has at least one member.
template <class Sink>
void write_records_json(Sink& out, const std::vector<EventRow>& records) {
  put_key(out, ",\"records\":[");
  for (size_t i = 0; i < records.size(); ++i) {
    if (i != 0) out.put(',');
    write_row(out, records[i]);
  }
  out.put(']');
}

// The members before "records".
template <class Sink>
void write_reply_head(Sink& out, const std::string& path, uint64_t file_size, uint64_t total_count,
                      uint64_t record_count, json::Uint128 parse_ms) {
  put_key(out, "{\"path\":");
  put_string(out, path);
  put_key(out, ",\"fileSize\":");
  json::put_decimal(out, file_size);
  put_key(out, ",\"totalCount\":");
  json::put_decimal(out, total_count);
  put_key(out, ",\"recordCount\":");
  json::put_decimal(out, record_count);
  put_key(out, ",\"parseMs\":");
  json::put_decimal(out, parse_ms);
}

// At least the bytes of the members before the rows and the two closing brackets after them.
uint64_t reply_head_room(const std::string& path) {
  // Member names and punctuation, and numbers of up to 20, 20, 20 and 39 digits: 173 bytes.
  constexpr uint64_t kMembers = 192;
  return json::json_string_size(path) + kMembers;
}

template <class Sink>
void write_reply(Sink& out, const OpenResult& result) {
  write_reply_head(out, result.path, result.fileSize, result.totalCount, result.recordCount, result.parseMs);
  write_records_json(out, result.records);
  out.put('}');
}

// Room for the reply before its size is known. The rows of real logs take up to about three
// times the file (none of the sample logs more than 2.8), so that much is reserved, but never
// more than 1 GiB beyond the file, nor more than the budget allows: it is address space only,
// pages are touched as the text reaches them, and the text never moves while it stays within
// the room. A budget of up to 1 GiB is reserved whole, so that the reply of a small file whose
// rows take far more than three times it never moves either (a move holds two copies). Then the
// room of the members around the rows, which come last. A larger reply grows as a string does.
struct ReplyRoom {
  size_t reserved;  // bytes reserved
  size_t expected;  // of those, what the rows of a real log may take: huge pages pay off there
};
ReplyRoom first_reply_room(const std::string& path, uint64_t file_size) {
  constexpr uint64_t kMinRoom = uint64_t{1} << 20;
  constexpr uint64_t kMaxRoom = uint64_t{1} << 32;
  constexpr uint64_t kMostBeyondFile = uint64_t{1} << 30;
  constexpr uint64_t kWholeBudgetRoom = uint64_t{1} << 30;
  const uint64_t file = std::min(file_size, kMaxRoom);
  const uint64_t budget = file_output_budget(file_size);
  const uint64_t expected = std::min(file + std::min(2 * file, kMostBeyondFile), budget);
  const uint64_t rows = budget <= kWholeBudgetRoom ? budget : expected;
  const uint64_t head = reply_head_room(path);
  return ReplyRoom{static_cast<size_t>(std::clamp<uint64_t>(rows + head, kMinRoom, kMaxRoom)),
                   static_cast<size_t>(std::clamp<uint64_t>(expected + head, kMinRoom, kMaxRoom))};
}

// The streamed form: each row goes straight into the reply text, which takes the members
// before "records" last.
class StreamedReply final : public RowSink {
 public:
  StreamedReply(std::string& text, EarlyRows* early_rows)
      : RowSink(/*writes_reply=*/true), text_(text), early_rows_(early_rows) {}
  void begin(const std::string& path, uint64_t file_size) override {
    const ReplyRoom room = first_reply_room(path, file_size);
    text_.reserve(room.reserved);
    advise_huge_pages(text_.data(), std::min(room.expected, room.reserved));  // before the first touch
    sink_.emplace(text_);
  }
  uint64_t take(EventRow& row, json::ValueRef document) override {
    json::StringWriter& sink = *sink_;
    const size_t start = sink.size();
    if (start != 0) sink.put(',');
    write_row_head(sink, row);
    sink.put('"');
    put_indented_json_escaped(sink, document);
    sink.put("\"}", 2);
    if (early_rows_ != nullptr && sink.size() - handed_ >= kEarlyRowsPieceBytes) hand_on_rows();
    return sink.size() - start;
  }
  bool stopped() const override { return early_rows_ != nullptr && early_rows_->cancelled(); }
  void end(const std::string& path, const OpenSummary& summary) {
    if (handed_ != 0 && sink_->size() != handed_) hand_on_rows();
    if (sink_) sink_->finish();
    std::string head;
    json::StringSink head_sink{head};
    write_reply_head(head_sink, path, summary.fileSize, summary.totalCount, summary.totalCount, summary.parseMs);
    put_key(head_sink, ",\"records\":[");
    text_.insert(0, head);
    text_.append("]}", 2);
  }

 private:
  // The rows written since the last piece; the piece leaves out the comma that joins it to
  // the one before.
  void hand_on_rows() {
    std::string_view rows(text_.data() + handed_, sink_->size() - handed_);
    if (handed_ != 0) rows.remove_prefix(1);
    handed_ = sink_->size();
    early_rows_->rows(rows);
  }

  std::string& text_;
  EarlyRows* early_rows_;
  size_t handed_ = 0;  // bytes of rows handed on
  std::optional<json::StringWriter> sink_;  // made once the room is reserved
};

}  // namespace

std::variant<std::string, OpenError> open_evtx_reply(const std::string& path, EarlyRows* early_rows) {
  std::string text;
  StreamedReply reply(text, early_rows);
  std::variant<OpenSummary, OpenError> read = read_event_rows(path, reply);
  if (std::holds_alternative<OpenError>(read)) return std::get<OpenError>(std::move(read));
  reply.end(path, std::get<OpenSummary>(read));
  return text;
}

std::string write_open_reply(const OpenResult& result) {
  // Measure first, then write into exactly that much memory: the text never moves while it
  // grows, and the writer needs no capacity checks.
  CountingSink counter;
  write_reply(counter, result);
  std::string text;
  text.reserve(counter.size);
  advise_huge_pages(text.data(), counter.size);  // before the first touch of the memory
  text.resize(counter.size);
  json::PresizedSink sink{text.data()};
  write_reply(sink, result);
  if (sink.p != text.data() + text.size()) {
    std::fprintf(stderr, "quillmoor: reply measured at %zu bytes but written with %td\n", text.size(),
                 sink.p - text.data());
    std::abort();
  }
  return text;
}

}  // namespace quillmoor::app
