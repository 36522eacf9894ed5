// The resource table's ledger: every resource it admits counts, with its bytes, until the object
// is gone (closing the id of an object still held elsewhere frees nothing), and admissions past
// kMaxLiveResources or kMaxLiveResourceBytes are refused naming the limit.
#include "shell/resource_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "shell/limits.h"

namespace quillmoor::shell {
namespace {

struct Thing final : Resource {
  std::string_view kind() const override { return "thing"; }
};

uint64_t id_of(const std::variant<uint64_t, std::string>& added) {
  EXPECT_TRUE(std::holds_alternative<uint64_t>(added)) << std::get<std::string>(added);
  return std::holds_alternative<uint64_t>(added) ? std::get<uint64_t>(added) : 0;
}

TEST(ResourceTable, CountsLiveResourcesUpToTheLimitAndFreesWhatCloses) {
  ResourceTable table;
  std::vector<uint64_t> ids;
  for (size_t i = 0; i < kMaxLiveResources; ++i) ids.push_back(id_of(table.add(std::make_shared<Thing>(), 10)));
  EXPECT_EQ(table.ledger().resources, kMaxLiveResources);
  EXPECT_EQ(table.ledger().bytes, kMaxLiveResources * 10);
  const std::string full =
      "the page holds 10000 resources (images, menus and menu items), the most it may hold; close some first";
  EXPECT_EQ(std::get<std::string>(table.add(std::make_shared<Thing>(), 0)), full);

  // A closed id frees its object; one still held elsewhere keeps counting until it goes.
  std::shared_ptr<Resource> held = table.find(ids[1]);
  ASSERT_TRUE(table.close(ids[0]));
  ASSERT_TRUE(table.close(ids[1]));
  EXPECT_EQ(table.ledger().resources, kMaxLiveResources - 1);
  EXPECT_NE(id_of(table.add(std::make_shared<Thing>(), 10)), 0u);
  EXPECT_EQ(std::get<std::string>(table.add(std::make_shared<Thing>(), 10)), full);
  const uint64_t again = table.id_for(held);
  EXPECT_GT(again, ids.back()) << "an object whose id was closed gets a new one, with no new charge";
  EXPECT_EQ(table.ledger().resources, kMaxLiveResources);
  table.close(again);
  held.reset();
  EXPECT_EQ(table.ledger().resources, kMaxLiveResources - 1);
  EXPECT_EQ(table.ledger().bytes, (kMaxLiveResources - 1) * 10);
  for (const uint64_t id : ids) table.close(id);
  EXPECT_EQ(table.ledger().resources, 1u);
}

TEST(ResourceTable, BytesHeldStayUnderTheLimit) {
  const std::string refusal_start = "the page's resources hold ";
  const struct {
    const char* name;
    size_t first;
    size_t second;
    size_t recharge_first;  // the first one's new size
    bool second_admitted;
    bool recharge_admitted;
  } cases[] = {
      {"control: small", 100, 100, 200, true, true},
      {"exactly the limit", kMaxLiveResourceBytes - 1, 1, kMaxLiveResourceBytes - 1, true, true},
      {"one byte over", kMaxLiveResourceBytes, 1, kMaxLiveResourceBytes, false, true},
      {"growth past the limit", 100, 100, kMaxLiveResourceBytes, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResourceTable table;
    auto first = std::make_shared<Thing>();
    ASSERT_FALSE(table.charge(*first, c.first));
    auto second = std::make_shared<Thing>();
    const std::optional<std::string> refused = table.charge(*second, c.second);
    EXPECT_EQ(!refused, c.second_admitted);
    if (refused) {
      EXPECT_EQ(refused->substr(0, refusal_start.size()), refusal_start) << *refused;
    }
    const size_t before = table.ledger().bytes;
    const std::optional<std::string> regrown = table.recharge(*first, c.recharge_first);
    EXPECT_EQ(!regrown, c.recharge_admitted);
    EXPECT_EQ(table.ledger().bytes, regrown ? before : before - c.first + c.recharge_first);
    first.reset();
    second.reset();
    EXPECT_EQ(table.ledger().bytes, 0u);
    EXPECT_EQ(table.ledger().resources, 0u);
  }
}

}  // namespace
}  // namespace quillmoor::shell
