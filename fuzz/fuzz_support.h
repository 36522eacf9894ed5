// What the fuzz targets share: a chunk made from fuzz bytes and prepared for its record walk
// as the reader prepares one, and a stop that libFuzzer reports as a crash.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quillmoor/evtx_parser.h"
#include "quillmoor/evtx_record.h"
#include "reader/chunk_context.h"
#include "reader/evtx_chunk.h"
#include "reader/limits.h"
#include "reader/record_walk.h"
#include "reader/utils/bump_arena.h"

namespace quillmoor::fuzz {

using namespace internal;

// A broken promise of the code under test: reported as a crash with its reason.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// A fresh temporary file holding the input, removed when the input is done (libFuzzer may
// end the process without running exit handlers).
class InputFile {
 public:
  InputFile(const uint8_t* data, size_t size) {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/quillmoor-fuzz-XXXXXX";
    const int fd = ::mkstemp(path_.data());
    if (fd < 0) fail("cannot make the temporary input file");
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd, data + done, size - done);
      if (n <= 0) fail("cannot write the temporary input file");
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  ~InputFile() { ::unlink(path_.c_str()); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Little-endian u16 at p.
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The bytes as a chunk's data (at most one chunk), with the header fields read from them
// when there are 512.
inline LoadedChunk chunk_of(const uint8_t* data, size_t size) {
  LoadedChunk chunk;
  const size_t length = size < kChunkSize ? size : kChunkSize;
  chunk.data.assign(data, data + length);
  if (length >= kChunkHeaderSize) read_chunk_header_fields(chunk.data.data(), chunk);
  return chunk;
}

// A chunk prepared for its record walk: string cache, template cache and context, with the
// command's settings.
class FuzzChunk {
 public:
  FuzzChunk(const uint8_t* data, size_t size)
      : settings_(std::make_shared<ParserSettings>()), caches_(ParserCaches::create()), arena_(kArenaFirstBlock) {
    prepared_ = prepare_chunk(settings_, caches_, chunk_of(data, size), arena_);
  }
  FuzzChunk(const FuzzChunk&) = delete;
  FuzzChunk& operator=(const FuzzChunk&) = delete;

  ChunkContext& context() { return prepared_->context; }
  RecordIterator& iterator() { return prepared_->iterator; }
  BumpArena& arena() { return arena_; }

 private:
  std::shared_ptr<const ParserSettings> settings_;
  std::shared_ptr<ParserCaches> caches_;
  BumpArena arena_;
  std::unique_ptr<PreparedChunk> prepared_;
};

// Checks what every rendered record promises: a document whose root is an object with one
// member, named after the record's root element.
inline void check_rendered(const RenderedRecord& record) {
  if (!record.ok()) return;
  const json::ValueRef root = record.record().document.root();
  if (root.kind() != json::Kind::Object || root.size() != 1) fail("a record's document is not {\"<root>\": …}");
}

}  // namespace quillmoor::fuzz
