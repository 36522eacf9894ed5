// Sizes, offsets, signatures and budgets of the EVTX format and of this reader; the few the
// reader's public face and its users read are in quillmoor/limits.h.
// The byte layouts themselves are described in docs/format.md.
#pragma once

#include <cstdint>
#include <string_view>

#include "quillmoor/limits.h"

namespace quillmoor::internal {

// File header.
inline constexpr char kFileMagic[8] = {'E', 'l', 'f', 'F', 'i', 'l', 'e', '\0'};

// Chunks.
inline constexpr uint64_t kChunkHeaderSize = 512;
inline constexpr char kChunkMagic[8] = {'E', 'l', 'f', 'C', 'h', 'n', 'k', '\0'};
inline constexpr uint64_t kMaxChunkIndex = (uint64_t{1} << 48) - 1;
inline constexpr uint32_t kChunkFlagNoChecksums = 4;
inline constexpr int kCommonStringOffsets = 64;
inline constexpr int kTemplatePointers = 32;
inline constexpr uint64_t kChunkCommonStringsOffset = 128;     // kCommonStringOffsets u32 chain heads
inline constexpr uint64_t kChunkTemplatePointersOffset = 384;  // kTemplatePointers u32 chain heads

// Records.
inline constexpr uint64_t kRecordHeaderSize = 24;
inline constexpr uint32_t kMinRecordSize = 28;
inline constexpr uint32_t kRecordSignature = 0x00002A2A;
inline constexpr uint64_t kFirstRecordOffset = 512;
// FILETIME of 9999-12-30T22:00:01Z; record times must lie below it.
inline constexpr uint64_t kFileTimeCap = 0x24C85984E4664680ULL;

// Templates.
inline constexpr uint64_t kTemplateDefinitionHeaderSize = 24;  // next offset, GUID, body size
inline constexpr uint64_t kTemplateDefinitionGuidOffset = 4;       // the 16-byte GUID
inline constexpr uint64_t kTemplateDefinitionBodySizeOffset = 20;  // the u32 body size
inline constexpr uint64_t kSubstitutionDescriptorSize = 4;     // u16 size, u8 type, u8 reserved
// Substitution indices below this are tracked one bit each when looking for repeated uses.
inline constexpr uint64_t kTrackedSubstitutionIndices = 4096;
// Element tables start with room for max(16, fragment bytes / 12) elements.
inline constexpr uint64_t kMinElementReserve = 16;
inline constexpr uint64_t kBytesPerElementEstimate = 12;
// Nested instances below this depth are expanded by reference instead of as fragments.
inline constexpr uint64_t kMaxNestedInstanceDepth = 64;

// Budgets, and what a record that breaks one fails with.
inline constexpr uint64_t kRecordOutputLimit = 16ULL * 1024 * 1024;
inline constexpr uint64_t kRecordNodeBudget = uint64_t{1} << 18;
inline constexpr uint64_t kChunkOutputBudget = 64ULL * 1024 * 1024;
inline constexpr uint64_t kChunkNodeBudget = uint64_t{1} << 20;
inline constexpr std::string_view kMsgOutputTooLarge = "record renders to more than 16 MiB";
inline constexpr std::string_view kMsgTooManyNodes = "record renders more than 2^18 nodes";
inline constexpr std::string_view kMsgChunkBudgetSpent = "earlier records of the chunk spent its render budget";
// Nodes the documents of one chunk's records may hold together (16 bytes each): the text a
// chunk renders bounds their strings but not their nodes, of which node-dense text ("A":0,…)
// makes one per three bytes. A real chunk's documents hold a few ten thousand.
inline constexpr uint64_t kChunkDocumentNodeBudget = uint64_t{1} << 20;
inline constexpr std::string_view kMsgChunkDocumentNodes = "documents of the chunk pass 2^20 nodes";
static_assert(kRecordOutputLimit == uint64_t{16} << 20 && kRecordNodeBudget == uint64_t{1} << 18 &&
                  kChunkDocumentNodeBudget == uint64_t{1} << 20,
              "the budget messages name these figures");
inline constexpr std::string_view kMsgFileBudgetSpent = "earlier records of the file spent its render budget";
inline constexpr std::string_view kMsgDefinitionParseBudgetSpent =
    "template definitions of the chunk passed their parse budget";
// Template body bytes one chunk may parse, failed parses included: 16 times the chunk. A
// chunk parses each definition once, so a real chunk parses at most its own size.
inline constexpr uint64_t kChunkDefinitionParseBudget = 16 * kChunkSize;
// UTF-16 bytes of names one chunk may read at offsets its string tables do not hold, each
// offset charged once: 16 times the chunk. Every even offset of a run of one repeated unit can
// read as a name of up to half the chunk, so without it one record could decode gigabytes.
inline constexpr uint64_t kChunkOutsideNameBudget = 16 * kChunkSize;
inline constexpr std::string_view kMsgOutsideNameBudgetSpent =
    "names outside the string tables of the chunk passed their budget";

// The work and the memory of one open (utils/open_meters.h), each a multiple of the file's
// output budget B = file_output_budget(file size). A unit of work is a byte read, scanned,
// hashed, compiled or written; a node built counts kWorkPerNode. Bytes read are charged by the
// cursor that reads them (utils/byte_cursor.h). A real log charges about 2 units per byte of its
// reply: at most 0.056 × B among the sample logs and 0.093 × B for the 100 MB log of
// bench_open_evtx (bench/meter_usage measures it), against an allowance of 2 × B.
inline constexpr uint64_t kWorkPerBudgetByte = 2;
inline constexpr uint64_t kWorkPerNode = 16;
// Units a chunk's meter draws from the open at once.
inline constexpr uint64_t kWorkLease = 64 * 1024;
// What the open holds at once (arenas, the file-wide template caches, documents not yet handed
// out, the reply) stays within B. Real logs hold at most 0.036 × B (sample logs) and 0.045 × B
// (the 100 MB log), nearly all of it their reply.
inline constexpr uint64_t kMemoryPerBudgetByte = 1;
inline constexpr std::string_view kMsgWorkSpent = "the file's work allowance is spent";
inline constexpr std::string_view kMsgMemorySpent = "the file's memory allowance is spent";

// Nesting limits.
inline constexpr uint64_t kMaxFragmentDepth = 64;       // deepest accepted fragment depth
inline constexpr uint64_t kMaxOpenElements = 512;       // open elements while reading one fragment
inline constexpr uint64_t kMaxTemplateTreeDepth = 512;  // element levels below a template root
inline constexpr uint16_t kMaxRenderDepth = 512;        // rendered object depth

// Compiled templates.
inline constexpr uint64_t kMaxCompiledNesting = 8;                  // nested instances below the record's own
inline constexpr uint64_t kCompiledTemplateOutputLimit = 1ULL << 20;  // literal of one template
inline constexpr uint64_t kChunkCompileBudget = 16ULL * 1024 * 1024;  // compiled bytes one chunk may create
inline constexpr uint64_t kMinCompileBudget = 1ULL << 20;           // compiling stops below this
inline constexpr uint64_t kCompiledTemplateBaseSize = 328;          // fixed part of a template's size
inline constexpr uint64_t kTemplateCacheByteLimit = 64ULL * 1024 * 1024;  // both file-wide template caches
inline constexpr uint64_t kNameRefsEntryBytes = 88;                 // plus 4 per offset capacity
inline constexpr uint64_t kNoneNameRefsEntryBytes = 40;
inline constexpr uint64_t kCompiledEntryBytes = 64;                 // plus the template's size

// Member names of one JSON object.
inline constexpr uint32_t kKeyTableListEntries = 16;  // names or hashes kept in a list before a map

// Message data: a formatted message stops growing past this many bytes, and a message takes
// at most this many insertion parameters from a record.
inline constexpr uint64_t kMessageTextLimit = 16ULL * 1024 * 1024;
inline constexpr uint64_t kMaxInsertionParameters = 99;

// Arena pool.
inline constexpr uint64_t kArenaFirstBlock = 64 * 1024;
// Smallest first block of an arena built without a capacity.
inline constexpr uint64_t kArenaMinBlock = 1024;

}  // namespace quillmoor::internal
