// The real Windows logs shipped with the samples: the files, and the tab-separated listings
// of what they hold.
#pragma once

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

}  // namespace quillmoor::testing
