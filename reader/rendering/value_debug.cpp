// Debug text of a value: the variant name and its payload. It only ever reaches the cause of a
// failed record ("value formatting for {}"), so clarity matters more than speed here.
#include "reader/rendering/value_debug.h"

#include <charconv>
#include <cstring>

#include "reader/rendering/decimal_text.h"

namespace quillmoor::internal {
namespace {

// Writes each byte as an unsigned decimal inside brackets, separated by ", ". For example, bytes
// {1, 255} give "[1, 255]", and n of 0 gives "[]".
void put_byte_list(std::string& out, const uint8_t* bytes, uint64_t n) {
  out.push_back('[');
  for (uint64_t i = 0; i < n; ++i) {
    if (i != 0) out.append(", ");
    write_unsigned_decimal(out, bytes[i]);
  }
  out.push_back(']');
}

// Shows the slice's raw fields rather than decoded text: all byte_len bytes, then num_chars. A
// slice whose num_chars disagrees with byte_len therefore stays visible as it is, for example
// "Utf16LeSlice { bytes: [65, 0], num_chars: 3 }".
void put_utf16(std::string& out, const Utf16LeSlice& s) {
  out.append("Utf16LeSlice { bytes: ");
  put_byte_list(out, s.bytes, s.byte_len);
  out.append(", num_chars: ");
  write_unsigned_decimal(out, s.num_chars);
  out.append(" }");
}

// Prints the tick count itself with no date conversion, so an out-of-range time is still readable,
// for example "FileTime(0)".
void put_filetime(std::string& out, uint64_t ticks) {
  out.append("FileTime(");
  write_unsigned_decimal(out, ticks);
  out.push_back(')');
}

// Prints all eight fields unvalidated, in the order of the table below, so invalid calendar values
// show as stored.
void put_systime(std::string& out, const SysTime& t) {
  struct Field {
    const char* name;
    uint16_t value;
  };
  // The order of this table is the output order; each value is widened to a decimal through
  // write_unsigned_decimal.
  const Field fields[] = {{"year", t.year},   {"month", t.month},   {"day_of_week", t.day_of_week},
                          {"day", t.day},     {"hour", t.hour},     {"minute", t.minute},
                          {"second", t.second}, {"milliseconds", t.milliseconds}};
  out.append("SysTime { ");
  bool first = true;
  for (const Field& f : fields) {
    if (!first) out.append(", ");
    first = false;
    out.append(f.name);
    out.append(": ");
    write_unsigned_decimal(out, f.value);
  }
  out.append(" }");
}

// Lists the SID bytes without parsing any of their fields, so a SID too short for write_sid_text's
// "S-…" form still shows every byte.
void put_sid(std::string& out, const uint8_t* bytes, uint64_t len) {
  out.append("SidRef { bytes: ");
  put_byte_list(out, bytes, len);
  out.append(" }");
}

// "[a, b, …]" with put(i) writing element i.
template <class Put>
void put_list(std::string& out, uint64_t n, Put&& put) {
  // Uses ", " between elements, unlike render_array_value, which joins with a bare ','.
  out.push_back('[');
  for (uint64_t i = 0; i < n; ++i) {
    if (i != 0) out.append(", ");
    put(i);
  }
  out.push_back(']');
}

// Picks the payload member by v.type. Array cases read element i from v.array.ptr through
// load_element, and types without a case here write nothing, so their debug text becomes "Name()".
void put_payload(std::string& out, const BinXmlValue& v) {
  using T = BinXmlValueType;
  // Read for every type but used only by the array cases.
  const void* base = v.array.ptr;
  const uint64_t n = v.array.count;
  switch (v.type) {
    case T::StringType: put_utf16(out, v.str); break;
    case T::AnsiStringType: out.append(quote_name(v.ansi.view())); break;
    case T::Int8Type: write_signed_decimal(out, static_cast<int8_t>(v.i)); break;
    case T::Int16Type: write_signed_decimal(out, static_cast<int16_t>(v.i)); break;
    case T::Int32Type: write_signed_decimal(out, static_cast<int32_t>(v.i)); break;
    case T::Int64Type: write_signed_decimal(out, v.i); break;
    case T::UInt8Type: write_unsigned_decimal(out, static_cast<uint8_t>(v.u)); break;
    case T::UInt16Type: write_unsigned_decimal(out, static_cast<uint16_t>(v.u)); break;
    // HexInt32Type and HexInt64Type print in decimal here, not in the "0x…" form that render_value
    // writes.
    case T::UInt32Type:
    case T::HexInt32Type: write_unsigned_decimal(out, static_cast<uint32_t>(v.u)); break;
    case T::UInt64Type:
    case T::SizeTType:
    case T::HexInt64Type: write_unsigned_decimal(out, v.u); break;
    case T::Real32Type: append_chars(out, v.f32); break;
    case T::Real64Type: append_chars(out, v.f64); break;
    case T::BoolType: out.append(v.b ? "true" : "false"); break;
    case T::BinaryType:
    // BinXmlType bytes are listed here even though render_value refuses to render that type.
    case T::BinXmlType: put_byte_list(out, v.bytes.ptr, v.bytes.len); break;
    // A GUID is always 16 bytes from bytes.ptr; bytes.len is not consulted.
    case T::GuidType: put_byte_list(out, v.bytes.ptr, 16); break;
    case T::FileTimeType: put_filetime(out, v.u); break;
    case T::SysTimeType: put_systime(out, v.systime); break;
    case T::SidType: put_sid(out, v.bytes.ptr, v.bytes.len); break;
    case T::StringArrayType: put_list(out, n, [&](uint64_t i) { put_utf16(out, load_element<Utf16LeSlice>(base, i)); }); break;
    case T::AnsiStringArrayType:
      put_list(out, n, [&](uint64_t i) { out.append(quote_name(load_element<Utf8Ref>(base, i).view())); });
      break;
    case T::Int8ArrayType: put_list(out, n, [&](uint64_t i) { write_signed_decimal(out, load_element<int8_t>(base, i)); }); break;
    case T::UInt8ArrayType: put_list(out, n, [&](uint64_t i) { write_unsigned_decimal(out, load_element<uint8_t>(base, i)); }); break;
    case T::Int16ArrayType: put_list(out, n, [&](uint64_t i) { write_signed_decimal(out, load_element<int16_t>(base, i)); }); break;
    case T::UInt16ArrayType: put_list(out, n, [&](uint64_t i) { write_unsigned_decimal(out, load_element<uint16_t>(base, i)); }); break;
    case T::Int32ArrayType: put_list(out, n, [&](uint64_t i) { write_signed_decimal(out, load_element<int32_t>(base, i)); }); break;
    case T::UInt32ArrayType:
    case T::HexInt32ArrayType:
      put_list(out, n, [&](uint64_t i) { write_unsigned_decimal(out, load_element<uint32_t>(base, i)); });
      break;
    case T::Int64ArrayType: put_list(out, n, [&](uint64_t i) { write_signed_decimal(out, load_element<int64_t>(base, i)); }); break;
    case T::UInt64ArrayType:
    case T::HexInt64ArrayType:
      put_list(out, n, [&](uint64_t i) { write_unsigned_decimal(out, load_element<uint64_t>(base, i)); });
      break;
    case T::Real32ArrayType: put_list(out, n, [&](uint64_t i) { append_chars(out, load_element<float>(base, i)); }); break;
    case T::Real64ArrayType: put_list(out, n, [&](uint64_t i) { append_chars(out, load_element<double>(base, i)); }); break;
    case T::BoolArrayType:
      // Each bool element is one byte, and any nonzero byte counts as true.
      put_list(out, n, [&](uint64_t i) { out.append(load_element<uint8_t>(base, i) != 0 ? "true" : "false"); });
      break;
    case T::GuidArrayType:
      // GUID elements are 16-byte records addressed directly at 16 * i rather than through
      // load_element.
      put_list(out, n, [&](uint64_t i) { put_byte_list(out, static_cast<const uint8_t*>(base) + 16 * i, 16); });
      break;
    case T::FileTimeArrayType: put_list(out, n, [&](uint64_t i) { put_filetime(out, load_element<uint64_t>(base, i)); }); break;
    case T::SysTimeArrayType: put_list(out, n, [&](uint64_t i) { put_systime(out, load_element<SysTime>(base, i)); }); break;
    case T::SidArrayType:
      put_list(out, n, [&](uint64_t i) {
        auto sid = load_element<SidRef>(base, i);
        put_sid(out, sid.bytes, sid.len);
      });
      break;
    default: break;
  }
}

}  // namespace

// Starts with the variant name and adds "(payload)" only when has_payload says the type carries
// one. For example, a UInt8Type holding 5 gives "UInt8Type(5)", while a payload-less type gives
// just its name.
std::string debug_binxml_value(const BinXmlValue& value) {
  std::string out(value_variant_name(value.type));
  if (!has_payload(value.type)) return out;
  out.push_back('(');
  put_payload(out, value);
  out.push_back(')');
  return out;
}

}  // namespace quillmoor::internal
