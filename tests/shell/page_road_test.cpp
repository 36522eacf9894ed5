// A web view's road of calls and answers, and the page it belongs to: what a gone page left is
// never run and holds nothing; the order of one page's calls and answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/page_road.h"

namespace quillmoor::shell {
namespace {

using Admission = PageRoad::Admission;

constexpr size_t kCalls = 1'000;
constexpr size_t kBytes = 268'435'456;

// What ran, in order.
struct Log {
  std::vector<std::string> ran;
  PageRoad::Task task(std::string name) {
    return [this, name] { ran.push_back(name); };
  }
};

TEST(PageRoad, ACallStampedWithAGonePageIsRefusedNeverServed) {
  PageRoad road;
  Log log;
  const uint64_t first = road.page();
  EXPECT_EQ(road.admit(first, log.task("first page, served"), 10, kCalls, kBytes), Admission::kServed);
  road.commit();
  EXPECT_EQ(road.page(), first + 1);
  EXPECT_FALSE(road.is_current(first));
  EXPECT_EQ(road.admit(first, log.task("first page, late"), 10, kCalls, kBytes), Admission::kRefused);
  EXPECT_EQ(road.admit(road.page(), log.task("second page"), 10, kCalls, kBytes), Admission::kServed);
  EXPECT_EQ(log.ran, (std::vector<std::string>{"first page, served", "second page"}));
}

TEST(PageRoad, TheOldPagesWaitingCallsAndAnswersAreDroppedAtCommit) {
  PageRoad road;
  Log log;
  const uint64_t old = road.page();
  ASSERT_NE(road.hold(old), nullptr);  // an open runs off the main loop
  EXPECT_EQ(road.admit(old, log.task("waiting call"), 10, kCalls, kBytes), Admission::kWaits);
  road.handover_started(old);
  road.answer(old, log.task("answer behind a hand-over"));
  EXPECT_EQ(road.waiting_calls(), 1u);
  EXPECT_EQ(road.waiting_answers(), 1u);
  road.commit();
  EXPECT_EQ(road.waiting_calls(), 0u);
  EXPECT_EQ(road.waiting_answers(), 0u);
  // What the old page's work reports later moves nothing and gives nothing to the new page.
  road.answer(old, log.task("old answer after commit"));
  road.release(old);
  road.handover_ended(old);
  EXPECT_TRUE(log.ran.empty());
  // The new page is served as if alone.
  EXPECT_EQ(road.admit(road.page(), log.task("new page"), 10, kCalls, kBytes), Admission::kServed);
  road.answer(road.page(), log.task("new answer"));
  EXPECT_EQ(log.ran, (std::vector<std::string>{"new page", "new answer"}));
}

TEST(PageRoad, TheRunningCommandOfAGonePageIsCancelled) {
  PageRoad road;
  const uint64_t old = road.page();
  const std::shared_ptr<std::atomic<bool>> cancel = road.hold(old);
  ASSERT_NE(cancel, nullptr);
  EXPECT_FALSE(cancel->load());
  EXPECT_TRUE(road.running());
  road.commit();
  EXPECT_TRUE(cancel->load());
  EXPECT_FALSE(road.running());
  EXPECT_EQ(road.hold(old), nullptr) << "a gone page starts nothing";
}

TEST(PageRoad, AHeldReplyOfAGonePageIsReleased) {
  PageRoad road;
  Log log;
  const uint64_t old = road.page();
  // The old page's reply on its way to the page's process, and one behind it holding its file.
  road.handover_started(old);
  auto file = std::make_shared<int>(7);
  const std::weak_ptr<int> watched = file;
  road.answer(old, [file = std::move(file), &log] { log.ran.push_back("old hand-over"); });
  EXPECT_FALSE(watched.expired());
  road.commit();
  EXPECT_TRUE(watched.expired()) << "the old page's reply is freed at commit";
  EXPECT_FALSE(road.handing_over()) << "the new page's road is not held up by the old hand-over";
  road.handover_ended(old);
  EXPECT_TRUE(log.ran.empty());
  // A hand-over of the new page holds its own road, and the old one's end does not free it.
  road.handover_started(road.page());
  road.answer(road.page(), log.task("behind the new hand-over"));
  road.handover_ended(old);
  EXPECT_TRUE(log.ran.empty());
  road.handover_ended(road.page());
  EXPECT_EQ(log.ran, (std::vector<std::string>{"behind the new hand-over"}));
}

TEST(PageRoad, CallsWaitForTheCommandAndTheHandOverBeforeThemInOrder) {
  PageRoad road;
  Log log;
  const uint64_t page = road.page();
  PageRoad* const r = &road;
  // The first call is a command: it holds the road until it is answered.
  EXPECT_EQ(road.admit(page, [&] { log.ran.push_back("open 1"); r->hold(page); }, 10, kCalls, kBytes),
            Admission::kServed);
  EXPECT_EQ(road.admit(page, log.task("call 2"), 10, kCalls, kBytes), Admission::kWaits);
  // The third is a command too, answered at once (a refusal): it moves nothing by itself.
  EXPECT_EQ(road.admit(page, [&] {
                         log.ran.push_back("open 3");
                         r->hold(page);
                         r->release(page);
                       }, 10, kCalls, kBytes),
            Admission::kWaits);
  EXPECT_EQ(road.admit(page, log.task("call 4"), 10, kCalls, kBytes), Admission::kWaits);
  EXPECT_EQ(road.admit(page, [&] { log.ran.push_back("open 5"); r->hold(page); }, 10, kCalls, kBytes),
            Admission::kWaits);
  EXPECT_EQ(road.admit(page, log.task("call 6"), 10, kCalls, kBytes), Admission::kWaits);
  EXPECT_EQ(log.ran, (std::vector<std::string>{"open 1"}));
  // The first open's answer starts a hand-over: the calls still wait.
  road.answer(page, [&] { log.ran.push_back("answer 1"); r->handover_started(page); });
  road.release(page);
  EXPECT_EQ(log.ran, (std::vector<std::string>{"open 1", "answer 1"}));
  road.handover_ended(page);
  EXPECT_EQ(log.ran, (std::vector<std::string>{"open 1", "answer 1", "call 2", "open 3", "call 4", "open 5"}));
  road.release(page);
  EXPECT_EQ(log.ran.back(), "call 6");
  EXPECT_EQ(road.waiting_calls(), 0u);
}

TEST(PageRoad, PastTheCallsOrBytesThatMayWaitACallIsRefused) {
  struct Case {
    const char* name;
    size_t waiting;  // calls of 100 bytes already waiting
    size_t bytes;    // of the next one
    Admission expected;
  };
  const Case cases[] = {
      {"the 1,000th waits", 999, 100, Admission::kWaits},
      {"the 1,001st is refused", 1'000, 100, Admission::kRefused},
      {"bytes up to 256 MiB wait", 1, 268'435'356, Admission::kWaits},
      {"a byte past 256 MiB is refused", 1, 268'435'357, Admission::kRefused},
  };
  for (const Case& c : cases) {
    PageRoad road;
    Log log;
    ASSERT_NE(road.hold(road.page()), nullptr);
    for (size_t i = 0; i < c.waiting; ++i) road.admit(road.page(), log.task("w"), 100, kCalls, kBytes);
    EXPECT_EQ(road.admit(road.page(), log.task("next"), c.bytes, kCalls, kBytes), c.expected) << c.name;
    EXPECT_EQ(road.full(1'000), c.waiting + (c.expected == Admission::kWaits ? 1 : 0) >= 1'000) << c.name;
  }
}

}  // namespace
}  // namespace quillmoor::shell
