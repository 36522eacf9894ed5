// Path arithmetic on text alone, at sizes a page's 64 MiB call admits: the answers, and the bytes
// written to get them, which stay a small multiple of the input (building the result by putting
// each part in front of all the rest wrote bytes by the square of the parts).
#include "shell/path_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillmoor::shell {
namespace {

std::vector<std::string_view> repeated(std::string_view part, size_t n, std::vector<std::string_view> around = {}) {
  std::vector<std::string_view> parts;
  parts.reserve(n + around.size());
  if (!around.empty()) parts.push_back(around.front());
  parts.insert(parts.end(), n, part);
  if (around.size() > 1) parts.push_back(around.back());
  return parts;
}

size_t input_bytes(const std::vector<std::string_view>& parts) {
  size_t n = 0;
  for (const std::string_view p : parts) n += p.size() + 1;
  return n;
}

TEST(PathText, ManyPartsCostBytesInProportionToThem) {
  enum class Op { Join, Resolve };
  const struct {
    const char* name;
    Op op;
    std::vector<std::string_view> parts;
    std::string want;
  } cases[] = {
      {"control: resolve three parts", Op::Resolve, {"/a", "/b", "c"}, "/b/c"},
      {"resolve 2,000,000 '..' from the current directory", Op::Resolve, repeated("..", 2'000'000), "/"},
      {"resolve 1,000,000 '..' after a deep relative path", Op::Resolve, repeated("..", 1'000'000, {"x", "y"}), "/y"},
      {"resolve stops at the last absolute part", Op::Resolve, repeated("a", 1'000'000, {"/root", "/top"}), "/top"},
      {"join 1,000,000 parts", Op::Join, repeated("a", 1'000'000, {"/r", ".."}),
       "/r" + [] { std::string s; for (int i = 0; i < 999'999; ++i) s += "/a"; return s; }()},
      {"join 2,000,000 '..' of a relative path", Op::Join, repeated("..", 2'000'000, {"x", "y"}),
       [] { std::string s = ".."; for (int i = 1; i < 1'999'999; ++i) s += "/.."; return s + "/y"; }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PathWork work;
    const std::string got = c.op == Op::Join ? joined_path(c.parts, &work) : resolved_path(c.parts, "/cwd", &work);
    EXPECT_EQ(got, c.want);
    EXPECT_LE(work.bytes_written, 3 * (input_bytes(c.parts) + 8));
  }
}

TEST(PathText, NormalisingALongPathIsLinear) {
  std::string deep;
  for (int i = 0; i < 1'000'000; ++i) deep += "d/";
  for (int i = 0; i < 999'999; ++i) deep += "../";
  PathWork work;
  EXPECT_EQ(normalized_path(deep, &work), "d");
  EXPECT_EQ(work.bytes_written, 1u);
  work = {};
  EXPECT_EQ(normalized_path("/" + deep + "../../..", &work), "/");
  EXPECT_EQ(work.bytes_written, 1u);
}

}  // namespace
}  // namespace quillmoor::shell
