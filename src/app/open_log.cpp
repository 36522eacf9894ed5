#include "src/app/open_log.h"


#include <cerrno>
#include <chrono>
#include <optional>

#include "reader/evtx_parser.h"
#include "reader/record_stream.h"
#include "reader/utils/io_error.h"
#include "src/app/indented_json.h"
#include "src/app/reply_writer.h"
#include "reader/utils/platform_file.h"

namespace quillmoor::app {

namespace {

// The failed-records line goes out in one write so that it is never interleaved. A process
// without standard error gets EBADF, which is the "dropped silently" case.
void report_failed_records(uint64_t failed, uint64_t decoded, const std::string& path) {
  std::string line = "Quillmoor: ";
  StringSink sink{line};
  put_decimal(sink, failed);
  line += " of ";
  put_decimal(sink, failed + decoded);
  line += " records in '";
  line += path;
  line += "' failed to parse and were skipped\n";
  (void)write_all(StandardStream::Error, line);
}


}  // namespace

Uint128 whole_milliseconds(std::chrono::steady_clock::duration elapsed) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  return nanos <= 0 ? Uint128{0} : static_cast<Uint128>(nanos) / 1'000'000;
}

std::variant<uint64_t, std::string> file_size_of(const std::string& path) {
  // A C path ends at the first NUL; looking up the shorter name would answer for another file.
  if (path.find('\0') != std::string::npos) return std::string("file name contained an unexpected NUL byte");
  std::variant<uint64_t, IoError> size = file_size_at(path);
  if (auto* error = std::get_if<IoError>(&size)) return error->describe();
  return std::get<uint64_t>(size);
}

std::variant<WalkSummary, OpenError> walk_evtx_file(
    const std::string& path, const std::function<bool(const DecodedRecord&, ReplyBudget&)>& on_record) {
  std::variant<uint64_t, std::string> size = file_size_of(path);
  if (std::holds_alternative<std::string>(size)) {
    return OpenError{"Cannot open file '" + path + "': " + std::get<std::string>(size)};
  }

  const auto start = std::chrono::steady_clock::now();
  Result<OpenedEvtx> opened = open_evtx_parser(path);
  if (!opened.ok()) return OpenError{"Cannot parse '" + path + "': " + opened.error().display()};

  WalkSummary summary;
  ReplyBudget budget(std::get<uint64_t>(size));
  {
    RecordStream stream(opened->cursor);
    while (std::optional<RenderedRecord> record = stream.next_rendered_record()) {
      if (!record->ok()) {
        ++summary.failedCount;
        continue;
      }
      if (!on_record(record->record(), budget)) {
        ++summary.failedCount;
        ++summary.refusedCount;
        continue;
      }
      ++summary.totalCount;
    }
  }  // the stream releases its arenas, settings and caches here, inside the timed span
  summary.elapsed = std::chrono::steady_clock::now() - start;

  if (summary.failedCount != 0) report_failed_records(summary.failedCount, summary.totalCount, path);
  summary.fileSize = std::get<uint64_t>(size);
  return summary;
}

OpenOutcome parse_evtx_file(const std::string& path) {
  OpenResult result;
  EventRow row;
  std::variant<WalkSummary, OpenError> walked =
      walk_evtx_file(path, [&result, &row](const DecodedRecord& record, ReplyBudget& budget) {
        fill_event_row(record, row, /*with_xml=*/false);
        if (!budget.admit(row, record.document.root())) return false;
        row.xml = indented_json_text(record.document.root());
        budget.charge(reply_row_size(row, result.records.empty()));
        result.records.push_back(std::move(row));
        row = EventRow();
        return true;
      });
  if (std::holds_alternative<OpenError>(walked)) return std::get<OpenError>(std::move(walked));
  const WalkSummary& summary = std::get<WalkSummary>(walked);
  result.path = path;
  result.fileSize = summary.fileSize;
  result.totalCount = summary.totalCount;
  result.recordCount = result.records.size();
  result.parseMs = whole_milliseconds(summary.elapsed);
  return result;
}

}  // namespace quillmoor::app
