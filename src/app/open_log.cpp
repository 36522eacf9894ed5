#include "src/app/open_log.h"


#include <cerrno>
#include <chrono>
#include <optional>

#include "quillmoor/evtx_parser.h"
#include "quillmoor/io_error.h"
#include "quillmoor/platform_file.h"
#include "quillmoor/record_stream.h"
#include "src/app/event_row.h"
#include "src/app/indented_json.h"
#include "src/app/reply_budget.h"

namespace quillmoor::app {

namespace {

// The failed-records line goes out in one write so that it is never interleaved. A process
// without standard error gets EBADF, which is the "dropped silently" case.
void report_failed_records(uint64_t failed, uint64_t decoded, const std::string& path) {
  std::string line = "Quillmoor: ";
  json::StringSink sink{line};
  json::put_decimal(sink, failed);
  line += " of ";
  json::put_decimal(sink, failed + decoded);
  line += " records in '";
  line += path;
  line += "' failed to parse and were skipped\n";
  (void)write_all(StandardStream::Error, line);
}


// A chunk's records and their documents are freed together once the chunk is done; the heap
// they took is kept for the next chunk instead of being returned and zeroed again each time.
constexpr size_t kHeapKeptBetweenChunks = size_t{16} << 20;

}  // namespace

json::Uint128 whole_milliseconds(std::chrono::steady_clock::duration elapsed) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  return nanos <= 0 ? json::Uint128{0} : static_cast<json::Uint128>(nanos) / 1'000'000;
}

std::variant<uint64_t, std::string> file_size_of(const std::string& path) {
  // A C path ends at the first NUL; looking up the shorter name would answer for another file.
  if (path.find('\0') != std::string::npos) return std::string("file name contained an unexpected NUL byte");
  std::variant<uint64_t, IoError> size = file_size_at(path);
  if (auto* error = std::get_if<IoError>(&size)) return error->describe();
  return std::get<uint64_t>(size);
}

std::variant<OpenSummary, OpenError> read_event_rows(const std::string& path, RowSink& sink) {
  std::variant<uint64_t, std::string> size = file_size_of(path);
  if (std::holds_alternative<std::string>(size)) {
    return OpenError{"Cannot open file '" + path + "': " + std::get<std::string>(size)};
  }
  OpenSummary summary;
  summary.fileSize = std::get<uint64_t>(size);
  sink.begin(path, summary.fileSize);
  keep_freed_heap_top(kHeapKeptBetweenChunks);

  const auto start = std::chrono::steady_clock::now();
  Result<OpenedEvtx> opened = open_evtx_parser(path);
  if (!opened.ok()) return OpenError{"Cannot parse '" + path + "': " + opened.error().display()};

  ReplyBudget budget(summary.fileSize);
  ParserCaches& open_caches = *opened->parser->caches();
  EventRow row;  // one row, its strings reused from record to record until a sink keeps them
  std::chrono::steady_clock::duration writing{};
  bool memory_spent = false;  // a row found the open's memory allowance spent
  {
    RecordStream stream(opened->cursor);
    while (std::optional<RenderedRecord> record = stream.next_rendered_record()) {
      if (sink.stopped()) return OpenError{"Cannot parse '" + path + "': " + std::string(kOpenCancelled)};
      if (budget.spent()) {
        // Whatever the record gave, its row would be refused: it only counts.
        ++summary.failedCount;
        ++summary.refusedCount;
        continue;
      }
      if (memory_spent || !record->ok()) {
        ++summary.failedCount;
        continue;
      }
      const DecodedRecord& decoded = record->record();
      fill_event_row(decoded, row, /*with_xml=*/false);
      const json::ValueRef document = decoded.document.root();
      if (!budget.admit(row, document)) {
        ++summary.failedCount;
        ++summary.refusedCount;
        // No later row can be admitted, so no later record need be rendered: the time of the
        // open stays bounded by its budget.
        stream.stop_rendering();
        continue;
      }
      // The reply is held to the end of the open, within the open's memory with everything else
      // it holds: a row that would pass the allowance is not made, and its record fails.
      uint64_t row_bound = budget.admitted_bound();
      if (!open_caches.hold_reply_memory(row_bound)) {
        // The quick bound can be several times the row: only the row's own size refuses it.
        row_bound = budget.admitted_size(document);
        if (!open_caches.hold_reply_memory(row_bound)) {
          // Its record fails, and so does every later one: the reply keeps the rows made, in
          // order, and the rest of the file costs no rendering.
          ++summary.failedCount;
          memory_spent = true;
          stream.stop_rendering();
          continue;
        }
      }
      uint64_t row_bytes = 0;
      if (sink.writes_reply()) {
        const auto writing_from = std::chrono::steady_clock::now();
        row_bytes = sink.take(row, document);
        writing += std::chrono::steady_clock::now() - writing_from;
      } else {
        row_bytes = sink.take(row, document);
      }
      budget.charge(row_bytes);
      // The bound held is at least the row; what the row did not take goes back.
      if (row_bytes < row_bound) open_caches.release_reply_memory(row_bound - row_bytes);
      ++summary.totalCount;
    }
  }  // the stream releases its arenas, settings and caches here, inside the timed span
  const ParserCaches& caches = *opened->parser->caches();
  summary.renderedRecords = caches.rendered_records.load(std::memory_order_relaxed);
  summary.renderedOutput = caches.rendered_output.load(std::memory_order_relaxed);
  summary.meters = caches.meter_reading();
  summary.parseMs = whole_milliseconds(std::chrono::steady_clock::now() - start - writing);

  if (summary.failedCount != 0) report_failed_records(summary.failedCount, summary.totalCount, path);
  return summary;
}

namespace {

// The kept-rows form: every row with its xml, in an OpenResult.
class KeptRows final : public RowSink {
 public:
  explicit KeptRows(OpenResult& result) : RowSink(/*writes_reply=*/false), result_(result) {}
  void begin(const std::string& path, uint64_t file_size) override {
    result_.path = path;
    result_.fileSize = file_size;
  }
  uint64_t take(EventRow& row, json::ValueRef document) override {
    row.xml = indented_json_text(document);
    const uint64_t bytes = reply_row_size(row, result_.records.empty());
    result_.records.push_back(std::move(row));
    row = EventRow();
    return bytes;
  }

 private:
  OpenResult& result_;
};

}  // namespace

OpenOutcome parse_evtx_file(const std::string& path) {
  OpenResult result;
  KeptRows rows(result);
  std::variant<OpenSummary, OpenError> read = read_event_rows(path, rows);
  if (std::holds_alternative<OpenError>(read)) return std::get<OpenError>(std::move(read));
  const OpenSummary& summary = std::get<OpenSummary>(read);
  result.totalCount = summary.totalCount;
  result.recordCount = result.records.size();
  result.parseMs = summary.parseMs;
  return result;
}

}  // namespace quillmoor::app
