// The real Windows logs shipped with the samples: the files, and the tab-separated listings
// of what they hold.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmoor::testing {

// Every .evtx file below root, sorted; none when root is not a readable folder.
std::vector<std::filesystem::path> evtx_files_under(const std::filesystem::path& root);

// The rows of a tab-separated file after its line of column names. A line ending in a tab
// has an empty last field.
std::vector<std::vector<std::string>> read_tsv(const std::filesystem::path& path);

// A file as the listings name it, relative to the samples folder (the listings put the
// folder's own name in front: "EVTX-ATTACK-SAMPLES/…").
std::string sample_relative_path(const std::string& listed);

// The whole chunks of a log whose magic is right, in file order.
std::vector<std::vector<uint8_t>> read_whole_chunks(const std::filesystem::path& path);

// The records a log's chunks hold one after the other from offset 512: every header with the
// record signature and a size that fits the used area, until the first that does not.
uint64_t count_record_headers(const std::filesystem::path& path);

}  // namespace quillmoor::testing
