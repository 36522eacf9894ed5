// Real Windows logs: every sample file walks to its end with the expected number of records
// and the expected header and System fields; both roads of the stream agree; damaged copies
// (bit flips, truncations) never crash and never change a record they did not touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "quillmoor/evtx_record.h"
#include "reader/limits.h"
#include "tests/support/document_text.h"
#include "tests/support/error_text.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/file_fixtures.h"
#include "tests/support/sample_logs.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

namespace fs = std::filesystem;

// The path comes from a build definition, and the Samples fixture skips when it is not a
// directory.
const fs::path kSamples = QUILLMOOR_SAMPLES_DIR;

// "2019-04-27T15:57:27.0876132Z" from Unix seconds and nanoseconds (same sign).
std::string utc_text(int64_t seconds, int32_t nanoseconds) {
  // A negative fraction borrows a second so that nanoseconds end up in [0, 1e9). For example, (-1
  // s, -500000000 ns) becomes (-2 s, 500000000 ns).
  if (nanoseconds < 0) {
    seconds -= 1;
    nanoseconds += 1'000'000'000;
  }
  // Floor division, so times before 1970 land on the previous day. For example, seconds -1 gives
  // days -1 and rest 86399, which prints as 23:59:59.
  int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  int64_t rest = seconds - days * 86400;
  // Civil date from days since 1970-01-01.
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // yoe is the year within the era (0..399), with the 4-, 100- and 400-year leap days taken out.
  // doy counts from March 1, and mp runs from 0 for March to 11 for February.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next civil year. Traced for days 0: z 719468, era 4, doe
  // 135080, yoe 369, doy 306, mp 10, which gives day 1, month 1 and year 1970.
  int64_t year = yoe + era * 400 + (month <= 2);
  char buf[160];
  // The fraction prints as seven digits of 100-ns units, so 87613200 ns becomes 0876132.
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%07dZ", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60), nanoseconds / 100);
  return buf;
}

// The text of a System field: null is empty, an object gives its "#text".
std::string field_text(std::optional<json::ValueRef> value) {
  // A missing member and a null both give an empty string, so an empty column in the expected file
  // matches either.
  if (!value) return "";
  switch (value->kind()) {
    case json::Kind::Null: return "";
    case json::Kind::String: return std::string(value->as_string());
    case json::Kind::UInt: return std::to_string(value->as_u64());
    case json::Kind::Int: return std::to_string(value->as_i64());
    // For an object the text is its "#text" member, and an object without one gives an empty
    // string.
    case json::Kind::Object: return field_text(value->find("#text"));
    // Any other kind gives "?", which shows up as a mismatch in the column listing.
    default: return "?";
  }
}

// Returns nullopt for a missing or non-object parent, so the lookups in observed_fields can chain
// through absent levels without checks.
std::optional<json::ValueRef> member(std::optional<json::ValueRef> v, std::string_view key) {
  if (!v || !v->is_object()) return std::nullopt;
  return v->find(key);
}

// The columns of expected.tsv that a record's header and System element give.
std::vector<std::string> observed_fields(const DecodedRecord& record) {
  auto system = member(member(record.document.root(), "Event"), "System");
  // The provider name sits under the Provider element's "#attributes" object, not directly in
  // Provider.
  auto provider = member(member(system, "Provider"), "#attributes");
  // The order must match the columns picked from expected.tsv in the test below, because the two
  // vectors are compared whole.
  return {std::to_string(record.record_id),
          utc_text(record.seconds, record.nanoseconds),
          field_text(member(system, "EventID")),
          field_text(member(system, "Level")),
          field_text(member(provider, "Name")),
          field_text(member(system, "Channel")),
          field_text(member(system, "Computer")),
          field_text(member(system, "EventRecordID"))};
}

struct FileWalk {
  uint64_t decoded = 0;
  uint64_t failed = 0;
  std::vector<std::string> failures;  // error chains
  std::vector<std::string> all;       // describe() of every result
};

FileWalk walk_file(const std::string& path, uint64_t workers, bool keep_all,
                   const std::function<void(const DecodedRecord&)>& each = nullptr) {
  FileWalk walk;
  // The callback runs once per record, in stream order. A failure to open comes back as the
  // returned text instead.
  std::optional<std::string> open_error = for_each_streamed_record(path, workers, [&](const RenderedRecord& record) {
    if (record.ok()) {
      ++walk.decoded;
      if (each) each(record.record());
    } else {
      ++walk.failed;
      walk.failures.push_back(error_chain(record.error()));
    }
    // describe() is kept for both outcomes, and the truncation test relies on the "error: " prefix
    // to set failures apart.
    if (keep_all) walk.all.push_back(describe(record));
  });
  // An open failure is listed with the failures but counts neither as decoded nor as failed.
  if (open_error) walk.failures.push_back("open: " + *open_error);
  return walk;
}

class Samples : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(kSamples)) GTEST_SKIP() << "no sample logs at " << kSamples;
  }
};

TEST_F(Samples, EveryFileWalksToItsEndWithTheExpectedRecords) {
  std::map<std::string, uint64_t> consensus;
  for (const auto& row : read_tsv(kSamples / "expected-counts.tsv")) {
    // Rows with no count are ignored. The keys are normalised by sample_relative_path so they
    // match the fs::relative names used below.
    if (row.size() >= 2 && !row[1].empty()) consensus[sample_relative_path(row[0])] = std::stoull(row[1]);
  }
  // file → record id → the expected columns (record id, time, event id, level, provider,
  // channel, computer, event record id).
  std::map<std::string, std::map<std::string, std::vector<std::string>>> expected;
  for (const auto& row : read_tsv(kSamples / "expected.tsv")) {
    // Short rows are skipped. Of the twelve columns, 3, 9 and 10 are never compared.
    if (row.size() < 12) continue;
    expected[sample_relative_path(row[0])][row[1]] = {row[1], row[2], row[4], row[5], row[6], row[7], row[8], row[11]};
  }

  const std::vector<fs::path> files = evtx_files_under(kSamples);
  ASSERT_FALSE(files.empty());
  uint64_t decoded = 0, failed = 0, compared = 0, count_mismatches = 0;
  std::vector<std::string> field_mismatches;
  for (const fs::path& path : files) {
    const std::string name = fs::relative(path, kSamples).string();
    // operator[] inserts an empty map for a file with no rows, so that file's records are simply
    // not compared.
    const auto& rows = expected[name];
    FileWalk walk = walk_file(path.string(), 1, false, [&](const DecodedRecord& record) {
      std::vector<std::string> got = observed_fields(record);
      auto row = rows.find(got[0]);
      // Records that have no expected row are skipped and do not count as compared.
      if (row == rows.end()) return;
      ++compared;
      // Only the first 20 mismatches are kept, and each one lists just the differing columns as
      // "got vs expected".
      if (got != row->second && field_mismatches.size() < 20) {
        std::string text = name + " #" + got[0] + ":";
        for (size_t i = 0; i < got.size(); ++i) {
          if (got[i] != row->second[i]) text += " [" + got[i] + " vs " + row->second[i] + "]";
        }
        field_mismatches.push_back(text);
      }
    });
    decoded += walk.decoded;
    failed += walk.failed;
    // Every record the chunks hold comes out, decoded or failed; none is lost on the way.
    EXPECT_EQ(walk.decoded + walk.failed, count_record_headers(path)) << name;
    for (const std::string& failure : walk.failures) std::cout << "[ failure ] " << name << ": " << failure << "\n";
    auto count = consensus.find(name);
    // Files absent from expected-counts.tsv get no count check.
    if (count != consensus.end() && count->second != walk.decoded) {
      ++count_mismatches;
      ADD_FAILURE() << name << ": decoded " << walk.decoded << ", expected " << count->second << " (failed "
                    << walk.failed << ")";
    }
  }
  std::cout << "[ samples ] " << files.size() << " files, " << decoded << " records decoded, " << failed
            << " failed, " << compared << " compared with the expected fields\n";
  EXPECT_EQ(count_mismatches, 0u);
  // This makes sure the path normalisation actually matched some expected rows, and not zero.
  EXPECT_GT(compared, 0u);
  for (const std::string& m : field_mismatches) ADD_FAILURE() << m;
}

TEST_F(Samples, TheParallelRoadGivesTheSequentialRecords) {
  std::vector<fs::path> files = evtx_files_under(kSamples);
  // The largest files have the most chunks.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return fs::file_size(a) > fs::file_size(b);
  });
  files.resize(std::min<size_t>(files.size(), 3));
  for (const fs::path& path : files) {
    FileWalk sequential = walk_file(path.string(), 1, true);
    EXPECT_GT(sequential.decoded, 0u) << path;
    for (uint64_t workers : {2, 4}) {
      FileWalk parallel = walk_file(path.string(), workers, true);
      // all holds every result's description in order, errors included, so the parallel walk must
      // give the same order and the same failures.
      EXPECT_TRUE(parallel.all == sequential.all) << path << " with " << workers << " workers";
    }
  }
}

// Copies of a few real files, damaged: truncated at telling places and with bits flipped.
class DamagedSamples : public Samples {
 protected:
  // Two one-chunk logs and one of many chunks, picked by a fixed rule.
  static std::vector<fs::path> chosen_files() {
    std::vector<fs::path> one_chunk, many_chunks;
    for (const fs::path& p : evtx_files_under(kSamples)) {
      (fs::file_size(p) <= kFileHeaderSize + kChunkSize ? one_chunk : many_chunks).push_back(p);
    }
    std::vector<fs::path> chosen;
    // The indices taken are 0 and 50, so two one-chunk picks need more than 50 such files, or the
    // size check of 3 fails.
    for (size_t i = 0; i < one_chunk.size() && chosen.size() < 2; i += 50) chosen.push_back(one_chunk[i]);
    if (!many_chunks.empty()) chosen.push_back(many_chunks.front());
    return chosen;
  }
  // One past the last non-zero byte: bits are flipped where the log has content.
  static size_t used_length(const std::vector<uint8_t>& bytes) {
    size_t n = bytes.size();
    while (n > 0 && bytes[n - 1] == 0) --n;
    return n;
  }
};

TEST_F(DamagedSamples, TruncatedCopiesKeepEveryRecordTheyStillHold) {
  const std::vector<fs::path> files = chosen_files();
  ASSERT_EQ(files.size(), 3u);
  for (const fs::path& path : files) {
    const std::vector<uint8_t> bytes = read_file_bytes(path.string());
    FileWalk original = walk_file(path.string(), 1, true);
    const size_t used = used_length(bytes);
    const size_t chunk0 = kFileHeaderSize;
    // The cuts fall just before, at and after the end of the file header and the first chunk
    // header, and inside and past the first chunk. Cuts at or beyond the file size are skipped
    // below.
    const std::vector<size_t> cuts = {100,
                                      chunk0 - 1,
                                      chunk0,
                                      chunk0 + kChunkHeaderSize - 1,
                                      chunk0 + kChunkHeaderSize,
                                      chunk0 + kChunkHeaderSize + 1,
                                      chunk0 + 5000,
                                      chunk0 + 40000,
                                      chunk0 + kChunkSize - 1,
                                      chunk0 + kChunkSize + 600,
                                      used / 2,
                                      used - 1,
                                      bytes.size() - 1};
    for (size_t cut : cuts) {
      if (cut >= bytes.size()) continue;
      const std::string copy =
          write_temp_file("cut.evtx", std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
      FileWalk walk = walk_file(copy, 1, true);
      for (const std::string& record : walk.all) {
        // Errors are allowed, but any record that still decodes must match a description from the
        // intact walk exactly.
        if (record.rfind("error: ", 0) == 0) continue;
        EXPECT_NE(std::find(original.all.begin(), original.all.end(), record), original.all.end())
            << path << " cut at " << cut << " changed a record: " << record.substr(0, 200);
      }
      // Cutting a file can lose records but never add them.
      EXPECT_LE(walk.decoded, original.decoded) << path << " cut at " << cut;
    }
  }
}

TEST_F(DamagedSamples, BitFlippedCopiesNeverCrash) {
  // The fixed seed makes the damaged copies the same on every run.
  std::mt19937_64 random(20261213);
  const std::vector<fs::path> files = chosen_files();
  ASSERT_EQ(files.size(), 3u);
  for (const fs::path& path : files) {
    const std::vector<uint8_t> bytes = read_file_bytes(path.string());
    const size_t used = used_length(bytes);
    ASSERT_GT(used, kFileHeaderSize) << path;
    for (int copy = 0; copy < 12; ++copy) {
      std::vector<uint8_t> damaged = bytes;
      // The copies carry 1, 9, 17 and so on up to 89 flipped bits.
      const int flips = 1 + copy * 8;
      for (int i = 0; i < flips; ++i) {
        // Mostly inside chunks, where the interesting structures are.
        const size_t at = kFileHeaderSize + random() % (used - kFileHeaderSize);
        // Flips a single randomly chosen bit of that byte.
        damaged[at] ^= static_cast<uint8_t>(1u << (random() % 8));
      }
      const std::string file = write_temp_file("flipped.evtx", damaged);
      FileWalk walk = walk_file(file, 1, false, [&](const DecodedRecord& record) {
        // Whatever survives is a well-formed record document.
        EXPECT_TRUE(record.document.root().is_object()) << path;
        // The root must be an object with exactly one top-level member.
        EXPECT_EQ(record.document.root().size(), 1u) << path;
      });
      // Caps the results at one per 28 bytes of the damaged file, so damage cannot make the walk
      // produce an unbounded number of records.
      EXPECT_LE(walk.decoded + walk.failed, damaged.size() / 28) << path;
    }
  }
}

}  // namespace
}  // namespace quillmoor::testing
