// The text form of every value type: integers, floating-point numbers, GUIDs, times, SIDs,
// hexadecimal numbers, binary data and arrays. Values are appended straight to the caller's
// buffer; fixed-size forms are built in a stack buffer and appended once.
#include <charconv>
#include <cmath>
#include <cstring>

#include "common/civil_time.h"
#include "reader/rendering/value_debug.h"
#include "reader/rendering/value_render.h"

namespace quillmoor::internal {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";


// Writes v as exactly two digits, zero-padded (7 becomes "07"). v must be below 100, which is why
// callers reduce each field with % 100.
inline void put2(char* p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
}

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool is_leap_year(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be in 1..12 because it indexes kDays[month - 1]. systime_fields checks the month
// range before this call, relying on && short-circuiting.
unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Plain or scientific text of the shortest round-trip digits; min_e..max_e is the exponent
// range written in plain form.
template <class F>
void write_real_text(std::string& scratch, std::string& output, F value, int min_e, int max_e) {
  // NaN prints as "NaN" whatever its sign bit.
  if (std::isnan(value)) {
    output.append("NaN");
    return;
  }
  // signbit also catches -0.0, which becomes "-0.0": to_chars gives "0e+00", so nd=1 and e=0, and
  // the last branch adds ".0".
  bool negative = std::signbit(value);
  if (std::isinf(value)) {
    output.append(negative ? "-inf" : "inf");
    return;
  }
  constexpr size_t kScratch = 48;
  // scratch is grown once to 48 bytes and reused across calls; only its storage matters, not its
  // contents.
  if (scratch.size() < kScratch) scratch.resize(kScratch);
  F magnitude = negative ? -value : value;
  char* first = scratch.data();
  // Scientific to_chars gives the shortest digits that round-trip, so the digit string below is
  // minimal.
  auto [end, ec] = std::to_chars(first, first + kScratch, magnitude, std::chars_format::scientific);
  (void)ec;  // 48 bytes always hold the scientific form of a float or double

  // The scientific form is d[.ddd]e±XX.
  char digits[24];
  int nd = 0;
  const char* p = first;
  // Gathers the mantissa digits without the point and parses the exponent. For example,
  // "1.2345e+03" gives digits "12345", nd=5 and e=3.
  digits[nd++] = *p++;
  if (*p == '.') {
    for (++p; *p != 'e'; ++p) digits[nd++] = *p;
  }
  ++p;
  bool exp_negative = *p++ == '-';
  int e = 0;
  for (; p < end; ++p) e = e * 10 + (*p - '0');
  if (exp_negative) e = -e;

  char buf[64];
  size_t k = 0;
  if (negative) buf[k++] = '-';
  // Plain form when e is in range. For e<0, -e-1 zeros follow "0.", so 1.5e-03 becomes "0.0015".
  if (e >= min_e && e <= max_e) {
    if (e < 0) {
      buf[k++] = '0';
      buf[k++] = '.';
      for (int z = 0; z < -e - 1; ++z) buf[k++] = '0';
      std::memcpy(buf + k, digits, nd);
      k += nd;
    } else if (nd > e + 1) {
      std::memcpy(buf + k, digits, e + 1);
      k += e + 1;
      buf[k++] = '.';
      std::memcpy(buf + k, digits + e + 1, nd - (e + 1));
      k += nd - (e + 1);
    } else {
      std::memcpy(buf + k, digits, nd);
      k += nd;
      for (int z = nd; z < e + 1; ++z) buf[k++] = '0';
      buf[k++] = '.';
      buf[k++] = '0';
    }
  } else {
    // Scientific form with the exponent written without leading zeros, so 1.5e+20 stays "1.5e+20"
    // and 1e-07 becomes "1e-7".
    buf[k++] = digits[0];
    if (nd > 1) {
      buf[k++] = '.';
      std::memcpy(buf + k, digits + 1, nd - 1);
      k += nd - 1;
    }
    buf[k++] = 'e';
    buf[k++] = e < 0 ? '-' : '+';
    auto r = std::to_chars(buf + k, buf + sizeof buf, e < 0 ? -e : e);
    k = static_cast<size_t>(r.ptr - buf);
  }
  output.append(buf, k);
}

// Writes two upper-case hexadecimal digits per byte with no separators, so {0x0a, 0xff} becomes
// "0AFF". The string is resized once and filled in place, and n of 0 returns before touching the
// output.
void write_binary_hex(std::string& output, const uint8_t* bytes, uint64_t n) {
  if (n == 0) return;
  size_t old = output.size();
  output.resize(old + 2 * n);
  char* out = output.data() + old;
  for (uint64_t i = 0; i < n; ++i) {
    out[2 * i] = kUpperHex[bytes[i] >> 4];
    out[2 * i + 1] = kUpperHex[bytes[i] & 0xF];
  }
}

inline void write_bool(std::string& output, bool b) { output.append(b ? "true" : "false"); }

// Builds the failure cause from the debug text, for example "value formatting for
// SizeTArrayType(…)".
RenderStatus value_formatting_message(const BinXmlValue& value) {
  return RenderStatus::message("value formatting for " + debug_binxml_value(value));
}

}  // namespace

// For doubles, exponents -5..15 are written plain: 1e15 prints "1000000000000000.0" and 1e16
// prints "1e+16".
void write_real64_text(std::string& scratch, std::string& output, double value) {
  write_real_text(scratch, output, value, -5, 15);
}

// For floats, the plain range is -6..12, so 1e-6 prints "0.000001" here but "1e-6" as a double.
void write_real32_text(std::string& scratch, std::string& output, float value) {
  write_real_text(scratch, output, value, -6, 12);
}

// b must hold 16 bytes. The first three groups are byte-reversed (bytes 3..0, 5..4, 7..6) and the
// last eight bytes keep their order. Dashes go before output positions 4, 6, 8 and 10, giving 38
// lower-case characters inside braces.
void write_guid_text(std::string& output, const uint8_t* b) {
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  char buf[38];
  size_t k = 0;
  buf[k++] = '{';
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) buf[k++] = '-';
    uint8_t byte = b[kOrder[i]];
    buf[k++] = kLowerHex[byte >> 4];
    buf[k++] = kLowerHex[byte & 0xF];
  }
  buf[k++] = '}';
  output.append(buf, k);
}

// Always writes 28 characters: YYYY-MM-DDTHH:MM:SS.fffffffZ. Each field is reduced modulo its
// width so no value can overrun the buffer, and all-zero fields print as
// "0000-00-00T00:00:00.0000000Z".
void write_datetime_text(std::string& output, const DateTimeFields& f) {
  char buf[28];
  unsigned year = f.year % 10'000;
  put2(buf, year / 100);
  put2(buf + 2, year % 100);
  buf[4] = '-';
  put2(buf + 5, f.month % 100);
  buf[7] = '-';
  put2(buf + 8, f.day % 100);
  buf[10] = 'T';
  put2(buf + 11, f.hour % 100);
  buf[13] = ':';
  put2(buf + 14, f.minute % 100);
  buf[16] = ':';
  put2(buf + 17, f.second % 100);
  buf[19] = '.';
  uint32_t fraction = f.fraction % kFileTimeTicksPerSecond;
  // The fraction is filled from position 26 down to 20, giving seven zero-padded digits, so 5000
  // becomes "0005000".
  for (int i = 26; i >= 20; --i) {
    buf[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  buf[27] = 'Z';
  output.append(buf, sizeof buf);
}

// Needs at least 8 bytes, else writes "S-?". Byte 0 comes first, then bytes 2..7 as a big-endian
// number, then byte 1 little-endian 32-bit values from offset 8, clamped to the ones that fit in
// length. For example, 01 02 00 00 00 00 00 05 15 00 00 00 20 00 00 00 gives "S-1-5-21-32".
void write_sid_text(std::string& output, const uint8_t* bytes, uint64_t length) {
  if (length < 8) {
    output.append("S-?");
    return;
  }
  output.append("S-");
  write_unsigned_decimal(output, bytes[0]);
  output.push_back('-');
  uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | bytes[i];
  write_unsigned_decimal(output, authority);
  uint64_t count = bytes[1];
  uint64_t present = (length - 8) / 4;
  if (present < count) count = present;
  for (uint64_t i = 0; i < count; ++i) {
    output.push_back('-');
    write_unsigned_decimal(output, load_le32(bytes + 8 + 4 * i));
  }
}

// Lower-case digits with no leading zeros after "0x". The do-while always writes at least one
// digit, so 0 gives "0x0" and 255 gives "0xff". The 18-byte buffer holds 16 digits plus the
// prefix.
void write_hex_number(std::string& output, uint64_t value) {
  char buf[18];
  int k = 18;
  do {
    buf[--k] = kLowerHex[value & 0xF];
    value >>= 4;
  } while (value != 0);
  buf[--k] = 'x';
  buf[--k] = '0';
  output.append(buf + k, static_cast<size_t>(18 - k));
}

// Ticks at or above 2^63 give all-zero fields. Otherwise whole days are shifted by kDays1601To1970
// before civil_from_days, the remainder becomes hours, minutes and seconds, and the sub-second
// ticks become the fraction.
DateTimeFields filetime_fields(uint64_t filetime) {
  if (filetime >= (uint64_t{1} << 63)) return DateTimeFields{0, 0, 0, 0, 0, 0, 0};
  uint64_t seconds = filetime / kFileTimeTicksPerSecond;
  constexpr auto kDay = static_cast<uint64_t>(kSecondsPerDay);
  uint64_t days = seconds / kDay;
  uint64_t in_day = seconds % kDay;
  const CivilDate date = civil_from_days(static_cast<int64_t>(days) - kDays1601To1970);
  return DateTimeFields{static_cast<uint32_t>(filetime % kFileTimeTicksPerSecond),
                        static_cast<uint16_t>(date.year % 10'000),
                        static_cast<uint8_t>(date.month),
                        static_cast<uint8_t>(date.day),
                        static_cast<uint8_t>(in_day / 3600),
                        static_cast<uint8_t>(in_day / 60 % 60),
                        static_cast<uint8_t>(in_day % 60)};
}

// Checks each field against the calendar, leap years included, so day 29 of month 2 in a non-leap
// year is rejected. Invalid input yields year 1601, month 1, day 1 at midnight. Milliseconds
// become ticks: 250 gives fraction 2500000, printed as ".2500000".
DateTimeFields systime_fields(const SysTime& t) {
  bool valid = t.year >= 1601 && t.year <= 30'827 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
               t.day <= days_in_month(t.year, t.month) && t.hour <= 23 && t.minute <= 59 && t.second <= 59 &&
               t.milliseconds <= 999;
  if (!valid) return DateTimeFields{0, 1601, 1, 1, 0, 0, 0};
  return DateTimeFields{uint32_t{t.milliseconds} * 10'000u,
                        static_cast<uint16_t>(t.year % 10'000),
                        static_cast<uint8_t>(t.month),
                        static_cast<uint8_t>(t.day),
                        static_cast<uint8_t>(t.hour),
                        static_cast<uint8_t>(t.minute),
                        static_cast<uint8_t>(t.second)};
}

// Renders one scalar. Only the two string types use mode; NullType writes nothing and succeeds;
// three types fail with a message; and every type without a case goes to render_array_value.
RenderStatus render_value(std::string& scratch, std::string& output, const BinXmlValue& v, EscapeMode mode) {
  using T = BinXmlValueType;
  switch (v.type) {
    case T::NullType: return RenderStatus::success();
    case T::StringType: escape_utf16_text(output, v.str.bytes, v.str.byte_len, v.str.num_chars, mode); break;
    case T::AnsiStringType: escape_utf8_text(output, v.ansi.view(), mode); break;
    case T::Int8Type: write_signed_decimal(output, static_cast<int8_t>(v.i)); break;
    case T::Int16Type: write_signed_decimal(output, static_cast<int16_t>(v.i)); break;
    case T::Int32Type: write_signed_decimal(output, static_cast<int32_t>(v.i)); break;
    case T::Int64Type: write_signed_decimal(output, v.i); break;
    case T::UInt8Type: write_unsigned_decimal(output, static_cast<uint8_t>(v.u)); break;
    case T::UInt16Type: write_unsigned_decimal(output, static_cast<uint16_t>(v.u)); break;
    case T::UInt32Type: write_unsigned_decimal(output, static_cast<uint32_t>(v.u)); break;
    case T::UInt64Type:
    case T::SizeTType: write_unsigned_decimal(output, v.u); break;
    case T::Real32Type: write_real32_text(scratch, output, v.f32); break;
    case T::Real64Type: write_real64_text(scratch, output, v.f64); break;
    case T::BoolType: write_bool(output, v.b); break;
    case T::BinaryType: write_binary_hex(output, v.bytes.ptr, v.bytes.len); break;
    case T::GuidType: write_guid_text(output, v.bytes.ptr); break;
    case T::FileTimeType: write_datetime_text(output, filetime_fields(v.u)); break;
    case T::SysTimeType: write_datetime_text(output, systime_fields(v.systime)); break;
    case T::SidType: write_sid_text(output, v.bytes.ptr, v.bytes.len); break;
    // Hex types use the "0x" form, unlike the decimal form that debug_binxml_value writes for
    // them.
    case T::HexInt32Type: write_hex_number(output, static_cast<uint32_t>(v.u)); break;
    case T::HexInt64Type: write_hex_number(output, v.u); break;
    case T::EvtHandle:
    case T::BinXmlType:
    case T::EvtXmlType: return RenderStatus::message("unsupported BinXML value in renderer");
    default: return render_array_value(scratch, output, v, mode);
  }
  return RenderStatus::success();
}

// Joins elements with a bare ',' and no brackets, so an empty array writes nothing and succeeds.
// Each string element is escaped on its own with mode.
RenderStatus render_array_value(std::string& scratch, std::string& output, const BinXmlValue& v, EscapeMode mode) {
  using T = BinXmlValueType;
  const void* base = v.array.ptr;
  const uint64_t n = v.array.count;
  // Calls put(i) for each element with commas between.
  auto each = [&](auto&& put) {
    for (uint64_t i = 0; i < n; ++i) {
      if (i != 0) output.push_back(',');
      put(i);
    }
  };
  switch (v.type) {
    case T::StringArrayType:
      each([&](uint64_t i) {
        auto s = load_element<Utf16LeSlice>(base, i);
        escape_utf16_text(output, s.bytes, s.byte_len, s.num_chars, mode);
      });
      break;
    case T::AnsiStringArrayType:
      each([&](uint64_t i) { escape_utf8_text(output, load_element<Utf8Ref>(base, i).view(), mode); });
      break;
    case T::Int8ArrayType: each([&](uint64_t i) { write_signed_decimal(output, load_element<int8_t>(base, i)); }); break;
    case T::UInt8ArrayType: each([&](uint64_t i) { write_unsigned_decimal(output, load_element<uint8_t>(base, i)); }); break;
    case T::Int16ArrayType: each([&](uint64_t i) { write_signed_decimal(output, load_element<int16_t>(base, i)); }); break;
    case T::UInt16ArrayType: each([&](uint64_t i) { write_unsigned_decimal(output, load_element<uint16_t>(base, i)); }); break;
    case T::Int32ArrayType: each([&](uint64_t i) { write_signed_decimal(output, load_element<int32_t>(base, i)); }); break;
    case T::UInt32ArrayType: each([&](uint64_t i) { write_unsigned_decimal(output, load_element<uint32_t>(base, i)); }); break;
    case T::Int64ArrayType: each([&](uint64_t i) { write_signed_decimal(output, load_element<int64_t>(base, i)); }); break;
    case T::UInt64ArrayType: each([&](uint64_t i) { write_unsigned_decimal(output, load_element<uint64_t>(base, i)); }); break;
    case T::Real32ArrayType:
      each([&](uint64_t i) { write_real32_text(scratch, output, load_element<float>(base, i)); });
      break;
    case T::Real64ArrayType:
      each([&](uint64_t i) { write_real64_text(scratch, output, load_element<double>(base, i)); });
      break;
    // Bool elements are one byte each, and any nonzero byte is written as true.
    case T::BoolArrayType: each([&](uint64_t i) { write_bool(output, load_element<uint8_t>(base, i) != 0); }); break;
    case T::GuidArrayType:
      // GUID elements are 16-byte records at offset 16 * i.
      each([&](uint64_t i) { write_guid_text(output, static_cast<const uint8_t*>(base) + 16 * i); });
      break;
    case T::FileTimeArrayType:
      each([&](uint64_t i) { write_datetime_text(output, filetime_fields(load_element<uint64_t>(base, i))); });
      break;
    case T::SysTimeArrayType:
      each([&](uint64_t i) { write_datetime_text(output, systime_fields(load_element<SysTime>(base, i))); });
      break;
    case T::SidArrayType:
      each([&](uint64_t i) {
        auto sid = load_element<SidRef>(base, i);
        write_sid_text(output, sid.bytes, sid.len);
      });
      break;
    case T::HexInt32ArrayType:
      each([&](uint64_t i) { write_hex_number(output, load_element<uint32_t>(base, i)); });
      break;
    case T::HexInt64ArrayType:
      each([&](uint64_t i) { write_hex_number(output, load_element<uint64_t>(base, i)); });
      break;
    case T::BinaryArrayType:
    case T::SizeTArrayType:
    case T::EvtHandleArray:
    case T::BinXmlArrayType:
    // These array types return a failure carrying the value's debug text, and nothing is written
    // to output for them.
    case T::EvtXmlArrayType: return value_formatting_message(v);
    default:
      // A scalar handed here by mistake still has exactly one text.
      if (static_cast<uint8_t>(v.type) < static_cast<uint8_t>(T::StringArrayType)) {
        return render_value(scratch, output, v, mode);
      }
      return value_formatting_message(v);
  }
  return RenderStatus::success();
}

}  // namespace quillmoor::internal
