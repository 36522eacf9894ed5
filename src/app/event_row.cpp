/*
 * Turns one decoded record's JSON document into an EventRow. The timestamp text comes from the
 * record's seconds and nanoseconds. Level, event id, provider, channel and computer come from
 * Event.System, the message from Event.RenderingInfo, and the whole document can be added as
 * indented JSON. A knowledge-base reference is added when there is no message. Small helpers treat
 * an object as its "#text" member, so a bare value and an object wrapping it read alike. Members
 * are found by walking the document's flat node array, taking the first member with each key.
 * fill_event_row overwrites every field of a row, so one row can be reused record after record.
 */
#include "src/app/event_row.h"

#include <algorithm>

#include "common/civil_time.h"
#include "json/text.h"
#include "src/app/indented_json.h"
#include "src/app/knowledge_base.h"

namespace quillmoor::app {

namespace {

using json::Kind;
using json::ValueRef;

// Writes exactly width decimal digits from the right, zero-padded on the left; higher digits that
// do not fit are dropped. For example, v = 7 with width 2 gives "07". Returns the position after
// them and writes no terminator.
char* put_digits(char* p, uint64_t v, int width) {
  for (int k = width - 1; k >= 0; --k) {
    p[k] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + width;
}

// An object stands for its "#text" member, once; the member itself is not unwrapped again.
std::optional<ValueRef> unwrap_text(ValueRef value) {
  // An object without "#text" gives nullopt; arrays and scalars pass through unchanged.
  if (value.kind() == Kind::Object) return value.find("#text");
  return value;
}

// Rejects an empty text, a lone "+", a "-" sign, any non-digit and any value above UINT64_MAX.
std::optional<uint64_t> parse_unsigned_digits(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Checked before multiplying: v * 10 + digit overflows exactly when v > (UINT64_MAX - digit) /
    // 10. For "18446744073709551616" the last step has v = 1844674407370955161 against (UINT64_MAX
    // - 6) / 10 = 1844674407370955160, so it fails; "…615" passes.
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

std::optional<ValueRef> member(std::optional<ValueRef> object, std::string_view key) {
  if (!object) return std::nullopt;
  return object->find(key);
}

// json_node_text into out, or out emptied when there is none. Strings are copied in place.
void assign_node_text(std::string& out, ValueRef value) {
  const std::optional<ValueRef> x = unwrap_text(value);
  // A string goes straight into out, reusing its capacity instead of building a temporary.
  if (x && x->kind() == Kind::String) {
    out.assign(x->as_string());
    return;
  }
  // Numbers get their decimal text; null, bool, arrays and objects whose "#text" is missing or not
  // a scalar leave out empty.
  out = json_node_text(value).value_or(std::string());
}

// A scalar provider, or an object whose "#text" is a scalar, gives its text. Otherwise the string
// at #attributes.Name is used, so {"#attributes": {"Name": "X"}} gives "X". Anything else,
// including no provider at all, leaves out empty.
void assign_provider_name(std::string& out, std::optional<ValueRef> provider) {
  out.clear();
  if (!provider) return;
  if (const std::optional<ValueRef> x = unwrap_text(*provider)) {
    const Kind k = x->kind();
    if (k == Kind::String || k == Kind::UInt || k == Kind::Int || k == Kind::Double) {
      assign_node_text(out, *provider);
      return;
    }
  }
  const std::optional<ValueRef> name = member(member(provider, "#attributes"), "Name");
  if (name && name->is_string()) out.assign(name->as_string());
}

// The text of format_event_time in text; returns its length.
size_t write_event_time(char (&text)[64], int64_t seconds, int32_t nanoseconds) {
  // Borrows a second so that the fraction is non-negative: seconds -1 with nanoseconds -500000000
  // become -2 and 500000000.
  if (nanoseconds < 0) {
    seconds -= 1;
    nanoseconds += kNanosecondsPerSecond;
  }
  // Division truncates toward zero, so a negative remainder is moved into the previous day. For
  // -2, days is 0 and second_of_day is -2, which becomes 86398 on day -1, written as
  // 1969-12-31T23:59:58.5Z.
  int64_t days = seconds / kSecondsPerDay;
  int64_t second_of_day = seconds % kSecondsPerDay;
  if (second_of_day < 0) {
    second_of_day += kSecondsPerDay;
    days -= 1;
  }
  const CivilDate date = civil_from_days(days);

  // The reader delivers years 1601 to 9999 only; any other year is still written in full.
  char* p = text;
  // For example, year 800 is written "0800", while 10000 and negative years come from to_string
  // with their sign.
  if (date.year >= 0 && date.year <= 9999) {
    p = put_digits(p, static_cast<uint64_t>(date.year), 4);
  } else {
    const std::string year = std::to_string(date.year);
    p = std::copy(year.begin(), year.end(), p);
  }
  *p++ = '-';
  p = put_digits(p, date.month, 2);
  *p++ = '-';
  p = put_digits(p, date.day, 2);
  *p++ = 'T';
  p = put_digits(p, static_cast<uint64_t>(second_of_day / 3600), 2);
  *p++ = ':';
  p = put_digits(p, static_cast<uint64_t>(second_of_day / 60 % 60), 2);
  *p++ = ':';
  p = put_digits(p, static_cast<uint64_t>(second_of_day % 60), 2);
  // Writes nine digits and then drops trailing zeros. Because nanoseconds is non-zero here, the
  // trimming stops at a digit and never reaches the '.'. For example, 87613200 is written
  // "087613200" and becomes ".0876132".
  if (nanoseconds != 0) {
    *p++ = '.';
    p = put_digits(p, static_cast<uint64_t>(nanoseconds), 9);
    while (p[-1] == '0') --p;
  }
  *p++ = 'Z';
  return static_cast<size_t>(p - text);
}

// The members of System that a row takes, each the first with its key.
struct SystemMembers {
  std::optional<ValueRef> event_id, level, provider, channel, computer;
};

// One walk over the members of an object, offering each (key, value) to take until it returns
// false.
template <class Take>
void for_each_member(ValueRef object, Take&& take) {
  // Relies on the document's flat layout. An object node's count is its number of members, and
  // each member is a key node followed by its value's subtree. A node's end is the index just
  // after its subtree, which is how the next key is reached.
  if (object.kind() != Kind::Object) return;
  const json::Document& doc = *object.document();
  const json::Node* nodes = doc.nodes.data();
  uint32_t at = object.index() + 1;
  for (uint32_t m = nodes[object.index()].count; m > 0; --m) {
    const json::Node& key = nodes[at];
    // The callback gets the key text and the index of the value node, not the index of the key.
    if (!take(doc.strings.substr(key.str.offset, key.str.length), at + 1)) return;
    at = nodes[at + 1].end;
  }
}

SystemMembers system_members(ValueRef system) {
  SystemMembers found;
  const json::Document* doc = system.document();
  auto keep = [doc](std::optional<ValueRef>& slot, uint32_t at) {
    // With duplicate keys the first value is kept, because later ones find the slot already
    // filled.
    if (!slot) slot = ValueRef(doc, at);
  };
  for_each_member(system, [&](std::string_view key, uint32_t at) {
    // Dispatch on the length first: most members of System are none of these.
    switch (key.size()) {
      case 5:
        if (key == "Level") keep(found.level, at);
        break;
      case 7:
        if (key == "EventID") {
          keep(found.event_id, at);
        } else if (key == "Channel") {
          keep(found.channel, at);
        }
        break;
      case 8:
        if (key == "Provider") {
          keep(found.provider, at);
        } else if (key == "Computer") {
          keep(found.computer, at);
        }
        break;
      default: break;
    }
    // Never stops early, since the walk only knows a member is absent once all members have been
    // seen.
    return true;
  });
  return found;
}

}  // namespace

std::string format_event_time(int64_t seconds, int32_t nanoseconds) {
  char text[64];
  return std::string(text, write_event_time(text, seconds, nanoseconds));
}

std::string_view level_name(std::optional<uint64_t> level) {
  // Levels 0, above 5, unparseable or absent all fall back to index 4, so 0 gives "Information".
  if (level && *level >= 1 && *level <= 5) return kLevelNames[*level];
  return kLevelNames[4];
}

std::optional<std::string> json_node_text(ValueRef value) {
  const std::optional<ValueRef> x = unwrap_text(value);
  if (!x) return std::nullopt;
  std::string text;
  json::StringSink sink{text};
  switch (x->kind()) {
    case Kind::String: return std::string(x->as_string());
    case Kind::UInt: json::put_decimal(sink, x->as_u64()); return text;
    case Kind::Int:
      json::put_decimal(sink, uint64_t{0} - static_cast<uint64_t>(x->as_i64()));
      return "-" + text;
    case Kind::Double: json::put_real(sink, x->as_double()); return text;
    case Kind::Null:
    case Kind::Bool:
    case Kind::Array:
    case Kind::Object: return std::nullopt;
  }
  return std::nullopt;
}

// Only UInt values and digit strings count; Int and Double kinds give nullopt even when their
// value is a whole number.
std::optional<uint64_t> json_node_u64(ValueRef value) {
  const std::optional<ValueRef> x = unwrap_text(value);
  if (!x) return std::nullopt;
  switch (x->kind()) {
    case Kind::UInt: return x->as_u64();
    case Kind::String: return parse_unsigned_digits(x->as_string());
    default: return std::nullopt;
  }
}

EventRow build_event_row(const DecodedRecord& record) {
  EventRow row;
  fill_event_row(record, row, /*with_xml=*/true);
  return row;
}

void fill_event_row(const DecodedRecord& record, EventRow& row, bool with_xml) {
  char time_text[64];
  // Assigned from a stack buffer into the row's existing string, so a reused row need not allocate
  // for the time.
  row.timestamp.assign(time_text, write_event_time(time_text, record.seconds, record.nanoseconds));

  const ValueRef root = record.document.root();
  // A root that is not an object, or has no "Event", leaves every System-derived field empty or
  // zero.
  const std::optional<ValueRef> event = root.kind() == Kind::Object ? root.find("Event") : std::nullopt;
  // System and RenderingInfo in one walk over Event, each the first with its key.
  std::optional<ValueRef> system, rendering_info;
  if (event) {
    for_each_member(*event, [&](std::string_view key, uint32_t at) {
      if (!system && key == "System") system = ValueRef(event->document(), at);
      if (!rendering_info && key == "RenderingInfo") rendering_info = ValueRef(event->document(), at);
      // Stops the walk as soon as both members have been found.
      return !system || !rendering_info;
    });
  }
  // Without System every slot is empty, giving eventId 0 and level "Information". A present id
  // keeps only its low 16 bits, so 70000 (0x11170) becomes 4464 (0x1170); an unparseable id gives
  // 0.
  const SystemMembers fields = system ? system_members(*system) : SystemMembers{};

  // Only the low 16 bits are an event identifier; the qualifiers live elsewhere.
  row.eventId = fields.event_id ? static_cast<uint16_t>(json_node_u64(*fields.event_id).value_or(0)) : 0;
  row.level = level_name(fields.level ? json_node_u64(*fields.level) : std::nullopt);
  assign_provider_name(row.provider, fields.provider);
  row.channel.clear();
  if (fields.channel) assign_node_text(row.channel, *fields.channel);
  row.computer.clear();
  if (fields.computer) assign_node_text(row.computer, *fields.computer);
  // Only a plain string counts as a message; an object or a number leaves message empty, which
  // makes the row eligible for a reference.
  const std::optional<ValueRef> message = member(rendering_info, "Message");
  if (message && message->is_string()) {
    row.message.assign(message->as_string());
  } else {
    row.message.clear();
  }

  if (with_xml) {
    row.xml = indented_json_text(root);
  } else {
    row.xml.clear();
  }

  // Looked up with the 16-bit id and the channel text just filled in; a row without a channel is
  // looked up with empty text.
  const KnowledgeEntry* entry = row.message.empty() ? find_reference(row.eventId, row.channel) : nullptr;
  if (entry == nullptr) {
    row.reference.reset();
  } else {
    // Into the strings the row already has, when it has them.
    if (!row.reference) row.reference.emplace();
    row.reference->meaning.assign(entry->title);
    row.reference->why.assign(entry->explanation);
  }
  row.recordId = record.record_id;
}

}  // namespace quillmoor::app
