/*
 * Finds the sample logs on disk, reads their tab-separated listings, and counts records by walking
 * raw chunk bytes with the reader's layout constants. read_whole_chunks supplies the chunks that
 * count_record_headers walks by each record's size field. The listing helpers work apart from the
 * chunk helpers.
 */
#include "tests/support/sample_logs.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "reader/limits.h"
#include "reader/utils/byte_cursor.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {

namespace fs = std::filesystem;

std::vector<fs::path> evtx_files_under(const fs::path& root) {
  std::vector<fs::path> files;
  std::error_code ec;
  // The error_code overloads make a missing or unreadable root give an empty list instead of
  // throwing.
  if (!fs::is_directory(root, ec)) return files;
  // The first iteration error ends the walk, so files found so far are kept and the rest of the
  // tree is skipped.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".evtx") files.push_back(it->path());
  }
  // Directory order is unspecified, so sorting keeps the list stable from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::vector<std::string>> read_tsv(const fs::path& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::vector<std::string> row;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) row.push_back(field);
    // Splitting with getline drops a trailing empty field, so "a\tb\t" yields "a","b" and this
    // adds the missing "".
    if (!line.empty() && line.back() == '\t') row.emplace_back();
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string sample_relative_path(const std::string& listed) {
  constexpr std::string_view kListingPrefix = "EVTX-ATTACK-SAMPLES/";
  // rfind from position 0 is a prefix test, and a name without the prefix comes back unchanged.
  return listed.rfind(kListingPrefix, 0) == 0 ? listed.substr(kListingPrefix.size()) : listed;
}

std::vector<std::vector<uint8_t>> read_whole_chunks(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<uint8_t> chunk(kChunkSize);
  in.seekg(static_cast<std::streamoff>(kFileHeaderSize));
  // Only whole chunk-sized blocks are read, so a partial block at the end of the file is dropped.
  while (in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(kChunkSize))) {
    // A block with the wrong magic is skipped, and the scan goes on with the next one.
    if (std::memcmp(chunk.data(), kChunkMagic, sizeof kChunkMagic) == 0) chunks.push_back(chunk);
  }
  return chunks;
}

uint64_t count_record_headers(const std::filesystem::path& path) {
  uint64_t count = 0;
  for (const std::vector<uint8_t>& chunk : read_whole_chunks(path)) {
    const uint64_t end = std::min<uint64_t>(load_le32(chunk.data() + 48), chunk.size());  // free space offset
    uint64_t offset = kFirstRecordOffset;
    while (offset + kRecordHeaderSize <= end && load_le32(chunk.data() + offset) == kRecordSignature) {
      const uint32_t size = load_le32(chunk.data() + offset + 4);
      // A size below the minimum would leave offset stuck or creeping forward, so it ends the
      // chunk. For example, end 1000, offset 600 and size 500 give 1100 > 1000, so the walk stops.
      if (size < kMinRecordSize || offset + size > end) break;
      ++count;
      offset += size;
    }
  }
  return count;
}

}  // namespace quillmoor::testing
