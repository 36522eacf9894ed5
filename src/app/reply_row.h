// How a row of the open_evtx reply is written: shared by the reply writer and the reply budget,
// which measures a row with the same code before it is written, so the two never disagree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "json/text.h"
#include "src/app/event_row.h"

namespace quillmoor::app::reply_row {

// Counts what the writer would write; strings are measured without being escaped.
struct CountingSink {
  size_t size = 0;
  void put(char) { ++size; }
  void put(const char*, size_t n) { size += n; }
};

template <class Sink>
void put_string(Sink& out, std::string_view text) {
  if constexpr (std::is_same_v<Sink, CountingSink>) {
    out.size += json::json_string_size(text);
  } else {
    json::put_json_string(out, text);
  }
}

// Keys are fixed ASCII without escapes, so they are written with their quotes as literals.
template <class Sink, size_t N>
void put_key(Sink& out, const char (&quoted_key_colon)[N]) {
  out.put(quoted_key_colon, N - 1);
}

// A row up to the value of its last member, xml.
template <class Sink>
void write_row_head(Sink& out, const EventRow& row) {
  put_key(out, "{\"recordId\":");
  json::put_decimal(out, row.recordId);
  put_key(out, ",\"timestamp\":");
  put_string(out, row.timestamp);
  put_key(out, ",\"level\":");
  put_string(out, row.level);
  put_key(out, ",\"eventId\":");
  json::put_decimal(out, uint64_t{row.eventId});
  put_key(out, ",\"provider\":");
  put_string(out, row.provider);
  put_key(out, ",\"channel\":");
  put_string(out, row.channel);
  put_key(out, ",\"computer\":");
  put_string(out, row.computer);
  put_key(out, ",\"message\":");
  put_string(out, row.message);
  put_key(out, ",\"reference\":");
  if (row.reference) {
    put_key(out, "{\"meaning\":");
    put_string(out, row.reference->meaning);
    put_key(out, ",\"why\":");
    put_string(out, row.reference->why);
    out.put('}');
  } else {
    out.put("null", 4);
  }
  put_key(out, ",\"xml\":");
}

template <class Sink>
void write_row(Sink& out, const EventRow& row) {
  write_row_head(out, row);
  put_string(out, row.xml);
  out.put('}');
}

}  // namespace quillmoor::app::reply_row
