// Message formatting: insertions, format specs, parameter references, escapes, trimming, the
// hexadecimal rule of type codes and the caps; the insertion parameters a record gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/unicode.h"
#include "reader/limits.h"
#include "reader/messages/message_format.h"
#include "tests/support/binxml_values.h"
#include "tests/support/ir_tree_maker.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

using TypeCodes = std::vector<std::array<uint8_t, 2>>;

InsertionParameter text_parameter(std::string text) { return {false, 0, PlainText::owned(std::move(text))}; }
InsertionParameter number_parameter(uint64_t n, std::string text) { return {true, n, PlainText::owned(std::move(text))}; }

std::vector<InsertionParameter> numbered_parameters(int count) {
  std::vector<InsertionParameter> out;
  for (int i = 1; i <= count; ++i) out.push_back(text_parameter("p" + std::to_string(i)));
  return out;
}

// A catalog whose parameter tables hold 1936, 7 (which refers to itself) and 42 (a long id).
ProviderCatalog parameter_catalog() {
  ProviderCatalog catalog;
  MessageTable parameters;
  parameters.add(1936, "TokenElevationTypeDefault (1)\r\n").add(7, "see %%7").add(4294967295u, "max");
  catalog.set_parameter_tables({catalog.add_table(std::move(parameters))});
  return catalog;
}

std::string format(std::string_view message, const std::vector<InsertionParameter>& parameters,
                   const ProviderCatalog& catalog, const TypeCodes* codes = nullptr) {
  BumpArena arena(1024);
  return std::string(format_message(message, parameters, codes, catalog, arena));
}

TEST(FormatMessage, EveryKindOfPercentSequence) {
  const ProviderCatalog catalog = parameter_catalog();
  struct Case {
    const char* message;
    int parameters;
    std::string expected;
  };
  const Case cases[] = {
      {"plain text", 0, "plain text"},
      {"%1 and %2", 2, "p1 and p2"},
      {"%123", 12, "p123"},              // two digits at most: parameter 12, then "3"
      {"%1", 0, "%1"},                   // no such parameter: unchanged
      {"%3!s! x", 2, "%3!s! x"},         // unchanged with its spec
      {"%1!x! tail", 1, "p1 tail"},      // the spec is skipped
      {"%1!x tail", 1, "p1"},            // an unclosed spec takes the rest of the message
      {"%3!x tail", 1, "%3!x tail"},     // ... and is copied whole when there is no parameter
      {"%1!!b", 1, "p1b"},               // an empty spec
      {"%10", 9, "%10"},                 // parameter 10 does not exist
      {"%10", 10, "p10"},
      {"100%% done", 0, "100% done"},    // "%%" without digits
      {"%%", 0, "%"},
      {"%%1936", 0, "TokenElevationTypeDefault (1)"},  // a parameter message, trimmed
      {"%%9999 left", 0, "%%9999 left"},               // no such parameter message
      {"%%4294967295", 0, "max"},
      {"%%4294967296", 0, "%%4294967296"},  // above u32
      {"%%7", 0, "see %%7"},                // a message that names itself is not read again
      {"ends with %", 0, "ends with %"},
      {"A%0B", 0, "A"},
      {"%q%", 0, "q%"},
      {"a%nb%rc%td%be", 0, "a\r\nb\rc\td e"},
      {"%\xC3\xA9t\xC3\xA9", 0, "\xC3\xA9t\xC3\xA9"},  // a multi-byte character after "%"
      {"trailing \r\n \0\r\n", 0, "trailing"},
      {"%n%n  ", 0, ""},  // trims to nothing
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    std::string_view message(c.message);
    if (message.starts_with("trailing")) message = std::string_view(c.message, 15);  // with its NUL
    EXPECT_EQ(format(message, numbered_parameters(c.parameters), catalog), c.expected) << c.message;
  }
}

TEST(FormatMessage, ParameterReferencesInsideInsertedTexts) {
  const ProviderCatalog catalog = parameter_catalog();
  const std::vector<InsertionParameter> parameters = {text_parameter("%%1936"), text_parameter("50%% or %%"),
                                                      text_parameter("%%7 %%8")};
  EXPECT_EQ(format("[%1] [%2] [%3]", parameters, catalog), "[TokenElevationTypeDefault (1)] [50%% or %%] [see %%7 %%8]");
  // Without parameter tables inserted texts stay as they are.
  EXPECT_EQ(format("[%1]", parameters, ProviderCatalog()), "[%%1936]");
}

TEST(FormatMessage, UnsignedNumbersInHexadecimalWhereTheTypeCodesSaySo) {
  const ProviderCatalog catalog;
  struct Case {
    std::array<uint8_t, 2> codes;
    std::string expected;
  };
  const Case cases[] = {
      {{8, 16}, "0x1FC"}, {{8, 17}, "0x1FC"}, {{0, 19}, "0x1FC"}, {{16, 17}, "0x1fc"},
      {{8, 15}, "0x1fc"}, {{8, 20}, "0x1fc"}, {{8, 8}, "0x1fc"},
  };
  for (const Case& c : cases) {
    const TypeCodes codes = {c.codes};
    EXPECT_EQ(format("%1", {number_parameter(0x1FC, "0x1fc")}, catalog, &codes), c.expected)
        << int(c.codes[0]) << "," << int(c.codes[1]);
  }
  const TypeCodes codes = {{8, 17}, {8, 17}};
  EXPECT_EQ(format("%1 %2", {number_parameter(0, "0"), text_parameter("text")}, catalog, &codes), "0x0 text");
  EXPECT_EQ(format("%1", {number_parameter(0x1FC, "0x1fc")}, catalog, nullptr), "0x1fc");
}

TEST(FormatMessage, OutputStopsGrowingPastSixteenMebibytes) {
  const ProviderCatalog catalog;
  const uint64_t mib = 1 << 20;
  // Insertions: each step starts only while the output is at most the limit.
  std::string message;
  for (int i = 0; i < 40; ++i) message += "%1";
  const std::string inserted = format(message, {text_parameter(std::string(mib, 'x'))}, catalog);
  EXPECT_EQ(inserted.size(), 17 * mib);

  // Literal text stops one byte past the limit, but never inside a character.
  EXPECT_EQ(format(std::string(17 * mib, 'a'), {}, catalog).size(), kMessageTextLimit + 1);
  std::string accents;
  for (uint64_t i = 0; i < 9 * mib; ++i) accents += "\xC3\xA9";
  const std::string cut = format(accents, {}, catalog);
  EXPECT_EQ(cut.size(), kMessageTextLimit);
  EXPECT_EQ(cut.substr(cut.size() - 2), "\xC3\xA9");

  // Parameter references inside an inserted text stop being replaced once they have added
  // more than the room left; the rest of the text is copied unchanged.
  ProviderCatalog big;
  MessageTable table;
  table.add(1, std::string(mib, 'y'));
  big.set_parameter_tables({big.add_table(std::move(table))});
  std::string references;
  for (int i = 0; i < 20; ++i) references += "%%1";
  const std::string expanded = format("%1", {text_parameter(references)}, big);
  EXPECT_EQ(expanded.size(), 17 * mib + 9);
  EXPECT_EQ(expanded.substr(17 * mib), "%%1%%1%%1");
}

// Messages made of the characters formatting cares about, in random order: every one ends,
// stays valid UTF-8 and never grows beyond its own length plus what it may insert.
TEST(FormatMessage, RandomMessagesEndAndStayValidText) {
  const ProviderCatalog catalog = parameter_catalog();
  const std::vector<InsertionParameter> parameters = {text_parameter("\xC3\xA9t\xC3\xA9"), text_parameter("%%1936 %%"),
                                                      number_parameter(255, "255"), text_parameter("")};
  const TypeCodes codes = {{1, 1}, {1, 1}, {8, 17}, {1, 1}};
  const std::vector<std::string> pieces = {"%", "%", "%", "!", "1", "3", "9", "0", "n", "%%", "1936", "7", "x", " ",
                                           "\r\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", std::string(1, '\0')};
  std::mt19937 random(20261213);
  for (int round = 0; round < 5000; ++round) {
    std::string message;
    const int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) message += pieces[random() % pieces.size()];
    // The longest insertion: a parameter message inside the longest parameter.
    const size_t bound = message.size() * (30 + 8);
    const std::string out = format(message, parameters, catalog, round % 2 == 0 ? &codes : nullptr);
    EXPECT_TRUE(is_valid_utf8(out)) << message;
    EXPECT_LE(out.size(), bound) << message;
  }
}

TEST(InsertionParameter, NumbersTextsAndTimes) {
  IrTreeMaker maker;
  ByteStore& store = maker.store();
  using T = BinXmlValueType;
  struct Case {
    const char* name;
    std::vector<IrItem> items;
    bool is_unsigned;
    uint64_t number;
    std::string text;
  };
  const std::string lrm = "\xE2\x80\x8E";
  const Case cases[] = {
      {"u8", {maker.value(u_value(T::UInt8Type, 200))}, true, 200, "200"},
      {"u64", {maker.value(u_value(T::UInt64Type, UINT64_MAX))}, true, UINT64_MAX, "18446744073709551615"},
      {"hex32", {maker.value(u_value(T::HexInt32Type, 0x1fc))}, true, 0x1fc, "0x1fc"},
      {"hex64", {maker.value(u_value(T::HexInt64Type, 0x3e7))}, true, 0x3e7, "0x3e7"},
      {"i16 positive", {maker.value(i_value(T::Int16Type, 7))}, true, 7, "7"},
      {"i32 zero", {maker.value(i_value(T::Int32Type, 0))}, true, 0, "0"},
      {"i64 negative", {maker.value(i_value(T::Int64Type, -5))}, false, 0, "-5"},
      {"i8 negative", {maker.value(i_value(T::Int8Type, -1))}, false, 0, "-1"},
      {"string", {maker.value(store.string("42"))}, false, 0, "42"},
      {"real", {maker.value(real64(1.5))}, false, 0, "1.5"},
      {"two items", {maker.text("a"), maker.value(u_value(T::UInt8Type, 1))}, false, 0, "a1"},
      {"none", {}, false, 0, ""},
      {"filetime", {maker.value(filetime(132540302451234567ULL))}, false, 0,
       lrm + "2021" + lrm + "-" + lrm + "01" + lrm + "-" + lrm + "02T03:04:05.123456700Z"},
      {"systime", {maker.value(systime(2020, 12, 31, 23, 59, 58, 5))}, false, 0,
       lrm + "2020" + lrm + "-" + lrm + "12" + lrm + "-" + lrm + "31T23:59:58.005000000Z"},
      {"time-like text stays", {maker.text("2021-01-02T03:04:05.1234567Z")}, false, 0, "2021-01-02T03:04:05.1234567Z"},
  };
  for (const Case& c : cases) {
    InsertionParameter p = make_insertion_parameter(c.items.data(), c.items.size());
    EXPECT_EQ(p.is_unsigned, c.is_unsigned) << c.name;
    if (c.is_unsigned) {
      EXPECT_EQ(p.number, c.number) << c.name;
    }
    EXPECT_EQ(std::string(p.text.view()), c.text) << c.name;
  }
}

// EventData children in order; UserData leaves depth-first; at most 99; type codes only for
// one EventData without nested elements.
TEST(InsertionParameter, CollectedFromEventDataAndUserData) {
  auto texts = [](const InsertionParameters& p) {
    std::string out;
    for (const InsertionParameter& v : p.values) out += std::string(v.text.view()) + "|";
    return out;
  };
  {
    IrTreeMaker m;
    const uint64_t event = m.element("Event");
    const uint64_t data = m.add(event, "EventData");
    m.item(data, m.text("skipped"));
    m.items(m.add(data, "Data"), {m.text("a")});
    m.add(data, "Empty");
    m.items(m.add(data, "Other"), {m.text("b"), m.text("c")});
    const uint64_t ids[] = {data};
    InsertionParameters p;
    collect_insertion_parameters(m.tree(), ids, p);
    EXPECT_EQ(texts(p), "a||bc|");
    EXPECT_TRUE(p.plain_event_data);
  }
  {
    IrTreeMaker m;
    const uint64_t event = m.element("Event");
    const uint64_t user = m.add(event, "UserData");
    const uint64_t outer = m.add(user, "Outer");
    m.items(m.add(outer, "A"), {m.text("1")});
    const uint64_t inner = m.add(outer, "Inner");
    m.items(m.add(inner, "B"), {m.text("2")});
    m.items(m.add(outer, "C"), {m.text("3")});
    m.items(m.add(user, "D"), {m.text("4")});
    const uint64_t data = m.add(event, "EventData");
    const uint64_t nested = m.add(data, "Data");
    m.items(m.add(nested, "X"), {m.text("5")});
    const uint64_t ids[] = {user, data};
    InsertionParameters p;
    collect_insertion_parameters(m.tree(), ids, p);
    EXPECT_EQ(texts(p), "1|2|3|4||");  // the nested Data gives its items' text: none
    EXPECT_FALSE(p.plain_event_data);
    const uint64_t only_data[] = {data};
    collect_insertion_parameters(m.tree(), only_data, p);  // the same object, filled again
    EXPECT_EQ(texts(p), "|");
    EXPECT_FALSE(p.plain_event_data);
  }
  {
    IrTreeMaker m;
    const uint64_t event = m.element("Event");
    const uint64_t data = m.add(event, "EventData");
    for (int i = 1; i <= 120; ++i) m.items(m.add(data, "Data"), {m.value(u_value(BinXmlValueType::UInt32Type, i))});
    const uint64_t ids[] = {data};
    InsertionParameters p;
    collect_insertion_parameters(m.tree(), ids, p);
    ASSERT_EQ(p.values.size(), kMaxInsertionParameters);
    EXPECT_EQ(format("%99 %100", p.values, ProviderCatalog()), "99 100");  // %10 then "0"
  }
}

}  // namespace
}  // namespace quillmoor::testing
