/*
 * Checks how a KeyTable numbers repeated names into unique keys, driving it through keys_for,
 * which passes each name to key_index or next_key_index and appends a suffix with
 * append_name_index when the returned index is nonzero. While no trigger name has appeared,
 * repeats are counted per name, and names past the sixteenth distinct one land in overflow_names.
 * A trigger such as "x_1" or "e_attributes" creates collision_keys, and from then on numbering
 * also skips any key already written. register_key, fnv1a64 and append_name_index are also checked
 * on their own.
 */
#include "reader/rendering/key_table.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

using namespace quillmoor::internal;

namespace quillmoor {
namespace {

// One name given to a table: a member name (numbered like an element) or a registered key
// (reserved keys and named Data keys, through next_key_index).
struct Step {
  std::string name;
  bool registered = false;
};

Step member(std::string name) { return Step{std::move(name), false}; }
Step reserved(std::string name) { return Step{std::move(name), true}; }

// The keys written for the steps, in order. Names are kept alive for the table's lifetime.
std::vector<std::string> keys_for(KeyTable& table, std::deque<std::string>& names, const std::vector<Step>& steps) {
  std::vector<std::string> keys;
  for (const Step& step : steps) {
    // A deque is used because push_back never moves existing elements, so every name kept alive
    // for the table stays at its address across later steps.
    names.push_back(step.name);
    uint32_t n = step.registered ? next_key_index(table, names.back(), false) : key_index(table, names.back());
    std::string key = step.name;
    // Index 0 means the bare name is the key; any other index n becomes a suffix, so "a" with n =
    // 2 gives "a_2".
    if (n != 0) append_name_index(key, n);
    keys.push_back(key);
  }
  return keys;
}

// Each call starts on a fresh table, so cases never share numbering state.
std::vector<std::string> keys_for(const std::vector<Step>& steps) {
  KeyTable table;
  std::deque<std::string> names;
  return keys_for(table, names, steps);
}

std::vector<Step> members(std::initializer_list<const char*> names) {
  std::vector<Step> steps;
  for (const char* n : names) steps.push_back(member(n));
  return steps;
}

using Keys = std::vector<std::string>;

TEST(KeyTable, WorkedExamples) {
  struct Case {
    const char* label;
    std::vector<Step> steps;
    Keys keys;
  };
  // n0 to n16 are seventeen distinct names; repeating n16 checks that the name past the first
  // sixteen is still counted and gets "n16_1".
  std::vector<Step> seventeen;
  Keys seventeen_keys;
  for (int i = 0; i < 17; ++i) {
    seventeen.push_back(member("n" + std::to_string(i)));
    seventeen_keys.push_back("n" + std::to_string(i));
  }
  seventeen.push_back(member("n16"));
  seventeen_keys.push_back("n16_1");

  // In "trigger after repeats" the third name, Data_1, collides with the key already written for
  // the second Data, so it becomes Data_1_1. In "numbering continues after the switch" the fourth
  // a resumes at a_2, from the count kept before a_9 triggered the switch.
  const Case cases[] = {
      {"repeats", members({"a", "a", "a"}), {"a", "a_1", "a_2"}},
      {"interleaved", members({"a", "b", "a", "a"}), {"a", "b", "a_1", "a_2"}},
      {"trigger after repeats", members({"Data", "Data", "Data_1"}), {"Data", "Data_1", "Data_1_1"}},
      {"trigger first", members({"x_1", "x", "x"}), {"x_1", "x", "x_2"}},
      {"reserved then Data name", {reserved("#text"), reserved("#text")}, {"#text", "#text_1"}},
      {"17th distinct name repeated", seventeen, seventeen_keys},
      {"numbering continues after the switch", members({"a", "a", "a_9", "a"}), {"a", "a_1", "a_9", "a_2"}},
      {"reserved attributes and text", {reserved("#attributes"), reserved("#text"), member("#text")},
       {"#attributes", "#text", "#text_1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(keys_for(c.steps), c.keys) << c.label;
}

TEST(KeyTable, TriggerNames) {
  const std::pair<const char*, bool> cases[] = {
      {"x_1", true},       {"_5", true},          {"a_b_10", true},     {"x_attributes", true},
      {"_attributes", true}, {"123", false},      {"x_", false},        {"x1", false},
      {"_", false},         {"attributes", false}, {"x_1a", false},     {"", false},
  };
  // By these cases, a trigger ends in an underscore followed by one or more digits, or in
  // "_attributes"; a bare "_", a trailing "_", digits with no underscore and "_1a" are not
  // triggers.
  for (const auto& [name, trigger] : cases) EXPECT_EQ(is_trigger_name(name), trigger) << name;
}

TEST(KeyTable, FastPathNamesBuildNoCollisionState) {
  KeyTable table;
  std::deque<std::string> names;
  // None of these is a trigger: "x_" has no digits after its underscore, so its repeat is simply
  // numbered as "x__1".
  EXPECT_EQ(keys_for(table, names, members({"123", "123", "x_", "x_", "a"})), (Keys{"123", "123_1", "x_", "x__1", "a"}));
  EXPECT_EQ(table.collision_keys, nullptr);
  EXPECT_EQ(table.overflow_names, nullptr);
}

TEST(KeyTable, AttributesSuffixSwitchesPathButKeepsItsName) {
  KeyTable table;
  std::deque<std::string> names;
  // e_attributes is a trigger, yet it is written unchanged the first time; its second use is
  // numbered like any other repeat.
  EXPECT_EQ(keys_for(table, names, members({"a", "e_attributes", "a", "e_attributes"})),
            (Keys{"a", "e_attributes", "a_1", "e_attributes_1"}));
  EXPECT_NE(table.collision_keys, nullptr);
}

TEST(KeyTable, MultiDigitSuffixes) {
  // Twelve copies give suffixes up to _11, which checks two-digit indexes.
  std::vector<Step> steps(12, member("r"));
  Keys keys = keys_for(steps);
  EXPECT_EQ(keys[10], "r_10");
  EXPECT_EQ(keys[11], "r_11");
}

TEST(KeyTable, OverflowNamesNumberLikeTheFirstSixteenAndReplay) {
  KeyTable table;
  std::deque<std::string> names;
  std::vector<Step> steps;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 20; ++i) steps.push_back(member("m" + std::to_string(i)));
  }
  // The same table and names are reused below, so the second call continues the numbering. m19_1
  // is already a key and becomes m19_1_1, m19 moves on to m19_2, and the last m0 skips the m0_2
  // written just before it to reach m0_3.
  Keys keys = keys_for(table, names, steps);
  EXPECT_EQ(keys[0], "m0");
  EXPECT_EQ(keys[19], "m19");
  EXPECT_EQ(keys[20], "m0_1");
  EXPECT_EQ(keys[39], "m19_1");
  ASSERT_NE(table.overflow_names, nullptr);
  // Twenty distinct names leave four in overflow_names, the count past sixteen.
  EXPECT_EQ(table.overflow_names->size(), 4u);

  // The switch replays every counted name, the overflowed ones included.
  EXPECT_EQ(keys_for(table, names, {member("m19_1"), member("m19"), member("m3"), member("m0_2"), member("m0")}),
            (Keys{"m19_1_1", "m19_2", "m3_2", "m0_2", "m0_3"}));
}

TEST(KeyTable, CollisionStateBeyondSixteenHashes) {
  // After a trigger, every name lives in the hash lists; 30 names spill into the maps.
  std::vector<Step> steps = {member("z_1")};
  Keys expected = {"z_1"};
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 30; ++i) {
      steps.push_back(member("k" + std::to_string(i)));
      expected.push_back("k" + std::to_string(i) + (round == 0 ? "" : "_1"));
    }
  }
  // z_1 was only a trigger name, so the bare key z is still free; the second z skips the taken z_1
  // and becomes z_2.
  steps.push_back(member("z"));
  expected.push_back("z");
  steps.push_back(member("z"));
  expected.push_back("z_2");
  EXPECT_EQ(keys_for(steps), expected);
}

TEST(KeyTable, RegisterKeyWithSeparateAttributes) {
  CollisionKeys keys;
  // "a" is free, and so is "a_attributes": both are recorded.
  EXPECT_EQ(register_key(keys, "a", true), 0u);
  // The candidate "a_attributes" is now taken, so a member of that name moves on.
  EXPECT_EQ(register_key(keys, "a_attributes", false), 1u);
  // "a" was recorded by the first call, so asking for it again returns 1.
  EXPECT_EQ(register_key(keys, "a", false), 1u);
}

TEST(KeyTable, Fnv1a64) {
  // With nothing hashed, the result is the 64-bit FNV offset basis; the optional second argument
  // seeds the hash with an earlier result.
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
  // Continuing a hash equals hashing the joined bytes.
  EXPECT_EQ(fnv1a64("bar", fnv1a64("foo")), fnv1a64("foobar"));
}

TEST(KeyTable, AppendNameIndex) {
  std::string out = "k";
  append_name_index(out, 7);
  // Each call appends "_" and the decimal index, including all ten digits of the largest uint32_t.
  append_name_index(out, 4294967295u);
  EXPECT_EQ(out, "k_7_4294967295");
}

}  // namespace
}  // namespace quillmoor
