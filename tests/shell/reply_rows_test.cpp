// How the page's process takes a piece of rows apart: the xml of each row out as plain text,
// the rest left as JSON that means the same rows once the texts are put back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include "json/text.h"
#include "shell/page_bridge.h"
#include "shell/web_extension/reply_rows.h"
#include "src/app/reply_writer.h"
#include "tests/support/sample_logs.h"

namespace quillmoor::shell {
namespace {

TEST(RowSplitter, TakesOutEveryXmlThatIsAllAscii) {
  struct Case {
    const char* name;
    std::string rows;
    std::string heads;
    std::string texts;
    size_t moved;
  };
  const std::string end(1, kXmlTextEnd);
  const Case cases[] = {
      {"one row (control)", R"([{"recordId":1,"xml":"{\n  \"A\": 1\n}"}])", R"([{"recordId":1,"xml":0}])",
       "{\n  \"A\": 1\n}" + end, 1},
      {"no rows", "[]", "[]", "", 0},
      {"every escape", R"([{"id":1,"xml":"\b\f\n\r\t\/\\\"\u0041\u007f"}])", R"([{"id":1,"xml":0}])",
       "\b\f\n\r\t/\\\"A\x7f" + end, 1},
      {"empty xml", R"([{"id":2,"xml":""}])", R"([{"id":2,"xml":0}])", end, 1},
      {"raw byte beyond ASCII stays", "[{\"id\":1,\"xml\":\"caf\xC3\xA9\"}]", "[{\"id\":1,\"xml\":\"caf\xC3\xA9\"}]", "", 0},
      {"escape beyond ASCII stays", R"([{"id":1,"xml":"caf\u00e9"}])", R"([{"id":1,"xml":"caf\u00e9"}])", "", 0},
      {"the end mark's own escape stays", R"([{"id":1,"xml":"a\u0001b"}])", R"([{"id":1,"xml":"a\u0001b"}])", "", 0},
      // The last character of ASCII goes, the first beyond it stays, escaped or raw.
      {"escape of the last ASCII character", R"([{"id":1,"xml":"a\u007fb"}])", R"([{"id":1,"xml":0}])", "a\x7f" "b" + end, 1},
      {"escape of the first character beyond ASCII stays", R"([{"id":1,"xml":"a\u0080b"}])",
       R"([{"id":1,"xml":"a\u0080b"}])", "", 0},
      {"raw last ASCII byte", "[{\"id\":1,\"xml\":\"a\x7f" "b\"}]", R"([{"id":1,"xml":0}])", "a\x7f" "b" + end, 1},
      {"raw first byte beyond ASCII stays", "[{\"id\":1,\"xml\":\"a\x80" "b\"}]", "[{\"id\":1,\"xml\":\"a\x80" "b\"}]",
       "", 0},
      {"rows in order, wide one between",
       R"([{"id":1,"xml":"a"},{"id":2,"xml":"\u00e9"},{"id":3,"reference":{"meaning":"m","why":"w"},"xml":"c\n"}])",
       R"([{"id":1,"xml":0},{"id":2,"xml":"\u00e9"},{"id":3,"reference":{"meaning":"m","why":"w"},"xml":0}])",
       "a" + end + "c\n" + end, 2},
      {"a member before xml that holds its name",
       R"([{"message":"x,\"xml\":\"y\\","xml":"z"}])", R"([{"message":"x,\"xml\":\"y\\","xml":0}])", "z" + end, 1},
  };
  RowSplitter splitter;
  for (const Case& c : cases) {
    ASSERT_TRUE(splitter.split(c.rows)) << c.name;
    EXPECT_EQ(std::string(splitter.heads()), c.heads) << c.name;
    EXPECT_EQ(splitter.texts(), c.texts) << c.name;
    EXPECT_EQ(splitter.moved(), c.moved) << c.name;
  }
}

TEST(RowSplitter, RefusesWhatIsNotAnArrayOfRows) {
  const std::string cases[] = {
      "",
      "[",
      "{}",
      R"([{"id":1}])",                   // no xml
      R"([{"id":1,"xml":1}])",           // xml not a string
      R"([{"id":1,"xml":"abc}])",        // xml never ends
      R"([{"id":1,"xml":"a"})",          // array never ends
      R"([{"id":1,"xml":"a"}]x)",        // something after it
      R"([{"id":1,"xml":"a","b":1}])",   // xml not last
      R"([{"id":1,"xml":"a"};{"id":2,"xml":"b"}])",
      R"([{"id":1,"xml":"a\q"}])",       // no such escape
      R"([{"id":1,"xml":"\u00G1"}])",    // not hexadecimal
      R"([{"id":1,"xml":"\u00"}])",      // cut short
      R"(["xml"])",
      R"([{"xml":"a"}])",                // xml first: no row of the program's
  };
  RowSplitter splitter;
  for (const std::string& rows : cases) EXPECT_FALSE(splitter.split(rows)) << rows;
}

TEST(RowSplitter, ALaterSmallerPieceGivesOnlyItsOwnTexts) {
  RowSplitter splitter;
  ASSERT_TRUE(splitter.split(R"([{"id":1,"xml":")" + std::string(5000, 'a') + R"("},{"id":2,"xml":"b"}])"));
  EXPECT_EQ(splitter.texts().size(), 5003u);
  ASSERT_TRUE(splitter.split(R"([{"id":7,"xml":"c"}])"));
  EXPECT_EQ(splitter.texts(), "c" + std::string(1, kXmlTextEnd));
  EXPECT_EQ(std::string(splitter.heads()), R"([{"id":7,"xml":0}])");
  EXPECT_FALSE(splitter.split("[x]"));
  ASSERT_TRUE(splitter.split("[]"));
  EXPECT_EQ(splitter.texts(), "");
}

// The heads with each xml put back as a JSON string: the rows' text as the program wrote it.
std::string joined_again(const RowSplitter& splitter) {
  constexpr std::string_view kPlace = ",\"xml\":0}";
  const std::string_view heads = splitter.heads();
  std::string_view texts = splitter.texts();
  std::string out;
  size_t at = 0;
  for (size_t place = heads.find(kPlace); place != std::string_view::npos; place = heads.find(kPlace, at)) {
    const size_t text_end = texts.find(kXmlTextEnd);
    out.append(heads.substr(at, place - at)).append(",\"xml\":");
    out.append(json::json_string_text(texts.substr(0, text_end))).push_back('}');
    texts.remove_prefix(text_end + 1);
    at = place + kPlace.size();
  }
  return out.append(heads.substr(at));
}

TEST(RowSplitter, RowsOfEveryRealLogComeApartAndBackTheSame) {
  const auto files = testing::evtx_files_under(QUILLMOOR_SAMPLES_DIR);
  if (files.empty()) GTEST_SKIP() << "no sample logs";
  RowSplitter splitter;
  size_t moved = 0;
  size_t logs_with_rows = 0;
  for (const std::filesystem::path& file : files) {
    const std::variant<std::string, app::OpenError> reply = app::open_evtx_reply(file.string());
    if (!std::holds_alternative<std::string>(reply)) continue;
    // The rows as the program hands them over: one byte wide, "[row,…]".
    const std::string text = one_byte_wide_reply(std::get<std::string>(reply));
    const size_t open = text.find(",\"records\":[");
    ASSERT_NE(open, std::string::npos) << file;
    const std::string rows = text.substr(open + 11, text.size() - 1 - (open + 11));
    ASSERT_TRUE(splitter.split(rows)) << file;
    EXPECT_EQ(joined_again(splitter), rows) << file;
    moved += splitter.moved();
    if (rows != "[]") ++logs_with_rows;
  }
  EXPECT_GT(moved, 5'000u);
  EXPECT_GT(logs_with_rows, 100u);
}

}  // namespace
}  // namespace quillmoor::shell
