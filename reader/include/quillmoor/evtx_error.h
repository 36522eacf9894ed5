// The reader's error values. Every failure of the reader and the renderer is one of these,
// returned (never thrown); a cause is a separate owned value.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "quillmoor/io_error.h"

namespace quillmoor {

// Failures of reading bytes. Field names are fixed texts with static lifetime.
struct DeserializationError {
  struct IoFailure { IoError error; };
  struct TextDecodeFailed { const char* field; std::string message; };
  struct InvalidToken { uint8_t token; uint64_t offset; };
  struct InvalidValueType { uint8_t code; uint64_t offset; };
  struct ShortRead { uint64_t position; uint64_t needed; uint64_t available; const char* field; };
  struct OutOfRange { uint64_t position; uint64_t data_length; const char* what; };
  struct NameHashMismatch { uint16_t computed; uint16_t stored; uint64_t offset; };
  struct NameNotTerminated { uint16_t unit; uint64_t offset; };
  struct FileTimeOutOfRange { uint64_t filetime; };
  struct BadRecordSignature { std::array<uint8_t, 4> found; };
  struct BadChunkMagic { std::array<uint8_t, 8> found; };
  struct BadFileMagic { std::array<uint8_t, 8> found; };
  struct UnimplementedValue { uint64_t position; std::string text; };

  using Variant = std::variant<IoFailure, TextDecodeFailed, InvalidToken, InvalidValueType, ShortRead,
                               OutOfRange, NameHashMismatch, NameNotTerminated, FileTimeOutOfRange,
                               BadRecordSignature, BadChunkMagic, BadFileMagic, UnimplementedValue>;
  Variant v;

  template <class T> bool is() const { return std::holds_alternative<T>(v); }
  template <class T> const T& as() const { return std::get<T>(v); }
};

// Why a chunk failed; only ever held by EvtxError::ChunkFailed.
struct ChunkError {
  struct IncompleteChunk {};
  struct ChunkReadFailed { IoError error; };
  struct ChunkSeekFailed { IoError error; };
  struct InvalidChunkHeader { DeserializationError error; };
  struct HeaderChecksumMismatch { uint32_t stored; uint32_t computed; };
  struct RecordsChecksumMismatch { uint32_t stored; uint32_t computed; };
  struct FreeSpaceOutOfRange { uint32_t free_space_offset; };

  using Variant = std::variant<IncompleteChunk, ChunkReadFailed, ChunkSeekFailed, InvalidChunkHeader,
                               HeaderChecksumMismatch, RecordsChecksumMismatch, FreeSpaceOutOfRange>;
  Variant v;

  // Failures found in the header also record where: "EVTX chunk header", 512 and the bytes read.
  struct HeaderContext { const char* what; uint64_t header_length; uint64_t bytes_read; };
  std::optional<HeaderContext> header_context;

  template <class T> bool is() const { return std::holds_alternative<T>(v); }
  template <class T> const T& as() const { return std::get<T>(v); }
};

class EvtxError {
 public:
  struct ReadInput { std::string path; IoError error; };
  // Either the record's JSON bytes with the UTF-8 error, or the JSON reader's error (bytes empty).
  struct SerializeOutput { std::string bytes; std::string error; };
  struct Deserialize { DeserializationError error; };
  struct ChunkFailed { uint64_t chunk_index; std::unique_ptr<ChunkError> cause; };
  struct RecordFailed { uint64_t record_id; std::unique_ptr<EvtxError> cause; };
  struct RecordUnreadable { std::optional<uint64_t> chunk_index; uint64_t offset; std::unique_ptr<EvtxError> cause; };
  struct Calculation { std::string reason; };
  struct Io { IoError error; };
  // Copies of the error share one name: a long bad name that many records fail on is kept once.
  struct NotXmlName {
    NotXmlName(std::string text, uint32_t at) : shared(std::make_shared<const std::string>(std::move(text))), offset(at) {}
    NotXmlName(std::shared_ptr<const std::string> text, uint32_t at) : shared(std::move(text)), offset(at) {}
    const std::string& name() const { return *shared; }
    std::shared_ptr<const std::string> shared;
    uint32_t offset;
  };
  // A structural or limit failure; reason is a fixed text or a formatted renderer message.
  struct RecordModel { std::string reason; };
  struct Unimplemented { std::string text; };
  struct RecordTooSmall { uint32_t expected; uint32_t found; };

  using Variant = std::variant<ReadInput, SerializeOutput, Deserialize, ChunkFailed, RecordFailed,
                               RecordUnreadable, Calculation, Io, NotXmlName, RecordModel, Unimplemented,
                               RecordTooSmall>;

  template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, EvtxError>>>
  EvtxError(T&& variant) : v(std::forward<T>(variant)) {}  // NOLINT: implicit on purpose
  EvtxError(DeserializationError error) : v(Deserialize{std::move(error)}) {}  // NOLINT

  EvtxError(EvtxError&&) noexcept = default;
  EvtxError& operator=(EvtxError&&) noexcept = default;
  EvtxError(const EvtxError&) = delete;
  EvtxError& operator=(const EvtxError&) = delete;

  template <class T> bool is() const { return std::holds_alternative<T>(v); }
  template <class T> const T& as() const { return std::get<T>(v); }
  template <class T> T& as() { return std::get<T>(v); }

  // Shorthands for the common forms.
  static EvtxError record_model(std::string reason) { return EvtxError(RecordModel{std::move(reason)}); }
  static EvtxError short_read(uint64_t position, uint64_t needed, uint64_t available, const char* field) {
    return DeserializationError{DeserializationError::ShortRead{position, needed, available, field}};
  }
  static EvtxError out_of_range(uint64_t position, uint64_t data_length, const char* what) {
    return DeserializationError{DeserializationError::OutOfRange{position, data_length, what}};
  }

  // The display text of this error's own variant; never mentions the cause.
  std::string display() const;

  Variant v;
};

// A deep copy: the same variant, fields and causes.
EvtxError copy_evtx_error(const EvtxError& error);

// The quoted form of a name used by NotXmlName: "…" with \" \\ \t \r \n \0 and \u{…} escapes.
std::string quote_name(std::string_view name);

// File offset of a record: 4096 + chunk × 65536 + offset, saturating at the largest u64.
uint64_t record_file_offset(uint64_t chunk_index, uint64_t offset);

// A value or an EvtxError.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(EvtxError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  Result(DeserializationError error) : v_(std::in_place_index<1>, EvtxError(std::move(error))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  EvtxError& error() & { return std::get<1>(v_); }
  const EvtxError& error() const& { return std::get<1>(v_); }
  EvtxError take_error() { return std::move(std::get<1>(v_)); }

 private:
  std::variant<T, EvtxError> v_;
};

// Success or an EvtxError.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(EvtxError error) : error_(std::make_unique<EvtxError>(std::move(error))) {}  // NOLINT
  Status(DeserializationError error) : Status(EvtxError(std::move(error))) {}  // NOLINT
  static Status success() { return Status(); }

  bool ok() const { return error_ == nullptr; }
  explicit operator bool() const { return ok(); }
  EvtxError& error() { return *error_; }
  const EvtxError& error() const { return *error_; }
  EvtxError take_error() { return std::move(*error_); }

 private:
  std::unique_ptr<EvtxError> error_;
};

}  // namespace quillmoor

// Early return on failure. QM_TRY works on Status and Result; QM_TRY_ASSIGN binds a Result's value.
#define QM_CONCAT_INNER(a, b) a##b
#define QM_CONCAT(a, b) QM_CONCAT_INNER(a, b)
#define QM_TRY(expr)                                      \
  do {                                                    \
    auto&& qm_try_result_ = (expr);                       \
    if (!qm_try_result_.ok()) return qm_try_result_.take_error(); \
  } while (0)
#define QM_TRY_ASSIGN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                       \
  if (!tmp.ok()) return tmp.take_error();  \
  lhs = std::move(tmp).value()
#define QM_TRY_ASSIGN(lhs, expr) QM_TRY_ASSIGN_IMPL(QM_CONCAT(qm_try_tmp_, __LINE__), lhs, expr)
