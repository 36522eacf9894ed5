#include "src/app/knowledge_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace quillmoor::app {
namespace {

struct TitleRow {
  std::string_view channel;
  uint16_t event_id;
  std::string_view title;
};

// Every entry in table order.
const std::vector<TitleRow> kExpectedTitles = {
      {"Security", 1102, "The audit log was cleared."},
      {"Security", 4616, "The system time was changed."},
      {"Security", 4624, "An account successfully logged on."},
      {"Security", 4625, "An account failed to log on."},
      {"Security", 4648, "A logon was attempted using explicit credentials."},
      {"Security", 4663, "An attempt was made to access an object, such as a file or registry key."},
      {"Security", 4670, "Permissions on an object were changed."},
      {"Security", 4672, "Special privileges were assigned to a new logon."},
      {"Security", 4688, "A new process was created."},
      {"Security", 4697, "A service was installed in the system."},
      {"Security", 4698, "A scheduled task was created."},
      {"Security", 4702, "A scheduled task was updated."},
      {"Security", 4719, "System audit policy was changed."},
      {"Security", 4720, "A user account was created."},
      {"Security", 4723, "An attempt was made to change an account's password."},
      {"Security", 4724, "An attempt was made to reset an account's password."},
      {"Security", 4726, "A user account was deleted."},
      {"Security", 4728, "A member was added to a security-enabled global group."},
      {"Security", 4732, "A member was added to a security-enabled local group."},
      {"Security", 4735, "A security-enabled local group was changed."},
      {"Security", 4737, "A security-enabled global group was changed."},
      {"Security", 4738, "A user account was changed."},
      {"Security", 4740, "A user account was locked out."},
      {"Security", 4756, "A member was added to a security-enabled universal group."},
      {"Security", 4767, "A user account was unlocked."},
      {"Security", 4768, "A Kerberos authentication ticket (TGT) was requested."},
      {"Security", 4769, "A Kerberos service ticket was requested."},
      {"Security", 4771, "Kerberos pre-authentication failed."},
      {"Security", 4776, "The computer attempted to validate the credentials for an account (NTLM)."},
      {"Security", 4800, "The workstation was locked."},
      {"Security", 4801, "The workstation was unlocked."},
      {"Security", 4907, "Auditing settings on an object were changed."},
      {"Security", 5140, "A network share object was accessed."},
      {"Security", 5152, "The Windows Filtering Platform blocked a packet."},
      {"Security", 5156, "The Windows Filtering Platform permitted a connection."},
      {"Security", 5157, "The Windows Filtering Platform blocked a connection."},
      {"Security", 6416, "A new external device was recognized by the system."},
      {"System", 1, "The system time has changed."},
      {"System", 7, "The device has a bad block."},
      {"System", 11, "The driver detected a controller error on a disk."},
      {"System", 12, "The operating system started."},
      {"System", 13, "The operating system shut down."},
      {"System", 19, "Windows successfully installed an update."},
      {"System", 20, "Windows failed to install an update."},
      {"System", 21, "Windows requires a restart to finish installing an update."},
      {"System", 41, "The system rebooted without cleanly shutting down first (Kernel-Power)."},
      {"System", 55, "The file system structure on the disk is corrupt and unusable."},
      {"System", 104, "The System log was cleared."},
      {"System", 154, "An I/O operation on a disk failed due to a hardware error."},
      {"System", 6005, "The Event Log service was started."},
      {"System", 6006, "The Event Log service was stopped."},
      {"System", 6008, "The previous system shutdown was unexpected."},
      {"System", 7000, "A service failed to start."},
      {"System", 7009, "A timeout was reached while waiting for a service to connect."},
      {"System", 7031, "A service terminated unexpectedly."},
      {"System", 7036, "A service entered a new state (started, stopped, or paused)."},
      {"System", 7040, "The start type of a service was changed."},
      {"System", 7045, "A new service was installed in the system."},
      {"System", 10016, "An application was denied Local Activation permission for a DCOM server."},
      {"System", 1014, "Name resolution for a DNS name timed out."},
      {"Application", 1000, "An application crashed (Application Error)."},
      {"Application", 1001, "Windows Error Reporting created a crash report."},
      {"Application", 1002, "An application stopped responding (Application Hang)."},
      {"Application", 1026, "A .NET application hit an unhandled exception."},
      {"Application", 1033, "Windows Installer installed a product."},
      {"Application", 11708, "A Windows Installer installation failed."},
};

TEST(KnowledgeBase, HoldsEveryEntryInTableOrder) {
  ASSERT_EQ(kKnowledgeBase.size(), 66u);
  ASSERT_EQ(kExpectedTitles.size(), 66u);
  for (size_t k = 0; k < kKnowledgeBase.size(); ++k) {
    SCOPED_TRACE(k + 1);
    EXPECT_EQ(kKnowledgeBase[k].channel, kExpectedTitles[k].channel);
    EXPECT_EQ(kKnowledgeBase[k].event_id, kExpectedTitles[k].event_id);
    EXPECT_EQ(kKnowledgeBase[k].title, kExpectedTitles[k].title);
  }
}

TEST(KnowledgeBase, ChannelsComeInBlocksAndIdsAreUnique) {
  std::vector<std::string_view> channels;
  std::set<uint16_t> ids;
  for (const KnowledgeEntry& e : kKnowledgeBase) {
    if (channels.empty() || channels.back() != e.channel) channels.push_back(e.channel);
    ids.insert(e.event_id);
  }
  EXPECT_EQ(channels, (std::vector<std::string_view>{"Security", "System", "Application"}));
  const auto count = [](std::string_view channel) {
    return std::count_if(kKnowledgeBase.begin(), kKnowledgeBase.end(),
                         [&](const KnowledgeEntry& e) { return e.channel == channel; });
  };
  EXPECT_EQ(count("Security"), 37);
  EXPECT_EQ(count("System"), 23);
  EXPECT_EQ(count("Application"), 6);
  EXPECT_EQ(ids.size(), 66u);
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), 11708);
}

TEST(KnowledgeBase, QuotedExplanationsAreExact) {
  const std::vector<std::pair<uint16_t, std::string_view>> quoted = {
      {1102, "Clearing the Security log is one of the strongest signs of an intrusion \u2014 legitimate admins "
             "almost never do this."},
      {4625, "Repeated 4625 events are the classic brute-force and password-spraying signal \u2014 check the source "
             "address and the targeted account."},
      {41, "Unexpected reboot: crash, power loss, or forced reset. Pair with event 6008 for the timeline."},
      {6008, "The machine crashed or lost power \u2014 pair with event 41 to confirm the cause."},
      {104, "Clearing a log is a deliberate act \u2014 like 1102 for the Security log, it usually means someone is "
            "hiding something."},
      {10016, "Extremely common and usually harmless DCOM permission noise \u2014 safe to ignore unless it floods "
              "the log."},
      {7045, "Same as 4697 but from the Service Control Manager \u2014 a new service is a persistence red flag."},
      {1001, "A crash was reported to Microsoft; the bucket ID groups identical crashes together."},
  };
  for (const auto& [id, text] : quoted) {
    SCOPED_TRACE(id);
    const KnowledgeEntry* e = find_reference(id, "");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->explanation, text);
  }
}

// Sentences end in ". " or at the end of the text; abbreviations are not used.
size_t sentence_count(std::string_view text) {
  size_t n = 0;
  for (size_t k = 0; k < text.size(); ++k) {
    if ((text[k] == '.' || text[k] == '?' || text[k] == '!') && (k + 1 == text.size() || text[k + 1] == ' ')) ++n;
  }
  return n;
}

TEST(KnowledgeBase, TextsAreWellFormed) {
  for (const KnowledgeEntry& e : kKnowledgeBase) {
    SCOPED_TRACE(e.event_id);
    EXPECT_FALSE(e.title.empty());
    EXPECT_TRUE(std::all_of(e.title.begin(), e.title.end(), [](char c) { return c >= 0x20 && c < 0x7F; }));
    EXPECT_EQ(e.title.back(), '.');
    ASSERT_FALSE(e.explanation.empty());
    EXPECT_EQ(e.explanation.back(), '.');
    EXPECT_EQ(e.explanation.find('\n'), std::string_view::npos);
    EXPECT_EQ(e.explanation.find("  "), std::string_view::npos);
    const size_t sentences = sentence_count(e.explanation);
    EXPECT_GE(sentences, 1u);
    EXPECT_LE(sentences, 3u);
    // The em dash always stands between two spaces.
    for (size_t at = e.explanation.find("\u2014"); at != std::string_view::npos;
         at = e.explanation.find("\u2014", at + 1)) {
      ASSERT_GT(at, 0u);
      EXPECT_EQ(e.explanation[at - 1], ' ');
      EXPECT_EQ(e.explanation.substr(at + 3, 1), " ");
    }
  }
}

struct LookupCase {
  uint16_t event_id;
  std::string_view channel;
  std::optional<std::string_view> title;  // nullopt: no entry
};

TEST(KnowledgeBase, FindReference) {
  const std::vector<LookupCase> cases = {
      {4624, "Security", "An account successfully logged on."},
      {4624, "security", "An account successfully logged on."},  // letter case differs: any channel
      {4624, "", "An account successfully logged on."},
      {1000, "System", "An application crashed (Application Error)."},
      {1000, "Application", "An application crashed (Application Error)."},
      {1, "System", "The system time has changed."},
      {4616, "System", "The system time was changed."},
      {11708, "Application", "A Windows Installer installation failed."},
      {1102, "Security", "The audit log was cleared."},
      {1014, "System", "Name resolution for a DNS name timed out."},
      {0, "System", std::nullopt},
      {4626, "Security", std::nullopt},
      {65535, "", std::nullopt},
      {2, "System", std::nullopt},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.event_id) + " " + std::string(c.channel));
    const KnowledgeEntry* e = find_reference(c.event_id, c.channel);
    if (!c.title) {
      EXPECT_EQ(e, nullptr);
      continue;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->event_id, c.event_id);
    EXPECT_EQ(e->title, *c.title);
  }
}

TEST(KnowledgeBase, EveryEntryIsFoundUnderEveryChannel) {
  for (const KnowledgeEntry& e : kKnowledgeBase) {
    for (std::string_view channel : {std::string_view("Security"), std::string_view("System"),
                                     std::string_view("Application"), std::string_view("Setup")}) {
      EXPECT_EQ(find_reference(e.event_id, channel), &e) << e.event_id << " " << channel;
    }
  }
}

}  // namespace
}  // namespace quillmoor::app
