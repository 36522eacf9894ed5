// The reader's front door: opens an EVTX file, checks its 4096-byte header, computes the
// chunk count and finds the oldest chunk. Also the settings and caches shared by one open.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "quillmoor/ansi_code_page.h"
#include "quillmoor/evtx_error.h"
#include "quillmoor/limits.h"
#include "quillmoor/platform_file.h"

namespace quillmoor {

namespace internal {
// Optional message data (reader/messages/), built by whoever opens a log with it; the
// log-opening command configures none.
class MessageArchive;
class ProviderCatalog;
// The compiled road's file-wide caches.
struct SharedTemplateCaches;
// The work and memory allowances of one open.
struct OpenMeters;
}  // namespace internal

// The reader's configuration; immutable once built and shared by every chunk of one open.
struct ParserSettings {
  uint64_t worker_count = 0;  // 0 counts as 1; 1 is the sequential road
  std::shared_ptr<const internal::MessageArchive> message_archive;
  std::shared_ptr<const internal::ProviderCatalog> provider_catalog;
  AnsiCodePage ansi_codepage = AnsiCodePage::Windows1252;
  bool validate_checksums = false;
  bool separate_attributes = false;
  // Test and benchmark seam: render every record from its element tree.
  bool tree_road_only = false;

  // Records then carry a RenderingInfo element, built from their element tree.
  bool has_message_data() const { return message_archive != nullptr || provider_catalog != nullptr; }
};

// What an open's meters counted: the work charged and the most memory held at once, each
// with its allowance.
struct MeterReading {
  uint64_t work_used = 0;
  uint64_t work_allowance = 0;
  uint64_t memory_peak = 0;
  uint64_t memory_allowance = 0;
};

// Per-file caches shared by all chunks of one open; filled by the compiled-template road.
struct ParserCaches {
  ParserCaches();
  ~ParserCaches();
  ParserCaches(const ParserCaches&) = delete;
  ParserCaches& operator=(const ParserCaches&) = delete;

  std::array<uint64_t, 4> body_hash_keys{};  // drawn from the OS random source per open
  std::atomic<uint64_t> cached_bytes{0};     // both template caches together stay under 64 MiB
  std::unique_ptr<internal::SharedTemplateCaches> templates;
  // Output the open's records may still render (file_output_budget of the file's size),
  // charged by every chunk.
  std::atomic<uint64_t> remaining_output{file_output_budget(kFileHeaderSize + kChunkSize)};
  // Records that started rendering (passed the budget gate) and the output they charged: what
  // the open's rendering cost, for its bounds to be checked.
  std::atomic<uint64_t> rendered_records{0};
  std::atomic<uint64_t> rendered_output{0};
  // The open's work and memory, both allowed in proportion to file_output_budget; records
  // that find either spent fail.
  std::unique_ptr<internal::OpenMeters> meters;

  // Holds bytes the caller is about to keep for the open's reply against the open's memory:
  // false, and nothing held, when they would pass the allowance.
  [[nodiscard]] bool hold_reply_memory(uint64_t bytes);
  // Gives back reply memory held but not kept.
  void release_reply_memory(uint64_t bytes);
  // Complete once no chunk of the open is being read.
  MeterReading meter_reading() const;

  // For a file of file_size bytes; by default a file of one chunk.
  static std::shared_ptr<ParserCaches> create(uint64_t file_size = kFileHeaderSize + kChunkSize);
};

struct FileHeader {
  uint64_t first_chunk_number = 0;
  uint64_t last_chunk_number = 0;
  uint64_t next_record_id = 0;
  uint32_t header_size = 0;
  uint32_t file_flags = 0;
  uint32_t header_checksum = 0;
  uint16_t minor_version = 0;
  uint16_t major_version = 0;
  uint16_t header_block_size = 0;
  uint16_t chunk_count = 0;
};

// One open file. Not copyable; the file closes when the parser goes.
class EvtxParser {
 public:
  EvtxParser(PlatformFile file, const FileHeader& header, uint64_t computed_chunk_count,
             std::shared_ptr<const ParserSettings> settings, std::shared_ptr<ParserCaches> caches)
      : file_(std::move(file)),
        header_(header),
        computed_chunk_count_(computed_chunk_count),
        settings_(std::move(settings)),
        caches_(std::move(caches)) {}

  PlatformFile& file() { return file_; }
  const FileHeader& header() const { return header_; }
  // (stream size − header block size) >> 16
  uint64_t computed_chunk_count() const { return computed_chunk_count_; }
  const std::shared_ptr<const ParserSettings>& settings() const { return settings_; }
  const std::shared_ptr<ParserCaches>& caches() const { return caches_; }

 private:
  PlatformFile file_;
  FileHeader header_;
  uint64_t computed_chunk_count_ = 0;
  std::shared_ptr<const ParserSettings> settings_;
  std::shared_ptr<ParserCaches> caches_;
};

// The position of the chunk walk (see next_chunk in evtx_chunk.h).
struct ChunkCursor {
  EvtxParser* parser = nullptr;  // borrowed; must outlive the cursor
  uint64_t next_index = 0;
  uint64_t start_index = 0;  // the oldest chunk
  bool wrapped = false;
};

struct OpenedEvtx {
  std::unique_ptr<EvtxParser> parser;
  ChunkCursor cursor;
};

// Opens the canonical form of path with the given settings, which every chunk of this open
// shares; on failure nothing is left open. Fails with ReadInput (the path and the system's error)
// when the path cannot be resolved or opened or names a FIFO, socket or device, IoFailure when the
// 4096-byte header block cannot be read whole, BadFileMagic when it does not start "ElfFile",
// Io when the file's size cannot be taken, and Calculation when the file is shorter than its
// header block.
Result<OpenedEvtx> open_evtx_parser(const std::string& path, ParserSettings settings = ParserSettings{});

// Index of the chunk with the smallest first record identifier (0 when none qualifies).
uint64_t find_oldest_chunk(PlatformFile& file, uint64_t computed_chunk_count);

}  // namespace quillmoor
