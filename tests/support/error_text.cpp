/*
 * Turns each reader error into one exact string. std::visit with an Overload of lambdas formats
 * every variant of DeserializationError and ChunkError with its fields. describe of an EvtxError
 * picks a few kinds by name and otherwise defers to error_chain. error_chain follows the cause
 * pointers of record failures recursively and brackets any inner DeserializationError or
 * ChunkError.
 */
#include "tests/support/error_text.h"

#include <variant>

#include "tests/support/hex_text.h"

namespace quillmoor::testing {

namespace {

// Inherits the call operators of every lambda it is built from, so one object serves as the
// visitor for all variants.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// The deduction guide lets Overload{lambda, ...} deduce its base types from the lambdas given.
template <class... F>
Overload(F...) -> Overload<F...>;

// A one-byte code written as "0x" followed by hex_bytes of that single byte.
std::string hex_code(uint8_t code) { return "0x" + hex_bytes(&code, 1); }

std::string io_text(const IoError& error) {
  // Only IoErrorKind::InvalidData is named; every other kind prints as "other".
  return std::string(error.kind == IoErrorKind::InvalidData ? "invalid data" : "other") + ": " + error.message;
}

}  // namespace

std::string describe(const DeserializationError& error) {
  using D = DeserializationError;
  // std::visit needs every lambda to return the same type, so each branch builds a std::string.
  return std::visit(
      Overload{
          [](const D::IoFailure& e) { return "IoFailure{" + io_text(e.error) + "}"; },
          [](const D::TextDecodeFailed& e) {
            return "TextDecodeFailed{\"" + std::string(e.field) + "\" " + e.message + "}";
          },
          [](const D::InvalidToken& e) {
            return "InvalidToken{" + hex_code(e.token) + " at " + std::to_string(e.offset) + "}";
          },
          [](const D::InvalidValueType& e) {
            return "InvalidValueType{" + hex_code(e.code) + " at " + std::to_string(e.offset) + "}";
          },
          [](const D::ShortRead& e) {
            return "ShortRead{pos=" + std::to_string(e.position) + " need=" + std::to_string(e.needed) +
                   " have=" + std::to_string(e.available) + " \"" + e.field + "\"}";
          },
          [](const D::OutOfRange& e) {
            return "OutOfRange{pos=" + std::to_string(e.position) + " len=" + std::to_string(e.data_length) +
                   " \"" + e.what + "\"}";
          },
          [](const D::NameHashMismatch& e) {
            return "NameHashMismatch{computed=" + std::to_string(e.computed) + " stored=" + std::to_string(e.stored) +
                   " at " + std::to_string(e.offset) + "}";
          },
          [](const D::NameNotTerminated& e) {
            return "NameNotTerminated{unit=" + std::to_string(e.unit) + " at " + std::to_string(e.offset) + "}";
          },
          [](const D::FileTimeOutOfRange& e) {
            return "FileTimeOutOfRange{filetime=" + std::to_string(e.filetime) + "}";
          },
          [](const D::BadRecordSignature& e) {
            return "BadRecordSignature{found=" + hex_bytes(e.found.data(), e.found.size()) + "}";
          },
          [](const D::BadChunkMagic& e) {
            return "BadChunkMagic{found=" + hex_bytes(e.found.data(), e.found.size()) + "}";
          },
          [](const D::BadFileMagic& e) {
            return "BadFileMagic{found=" + hex_bytes(e.found.data(), e.found.size()) + "}";
          },
          [](const D::UnimplementedValue& e) {
            return "UnimplementedValue{" + e.text + " at " + std::to_string(e.position) + "}";
          },
      },
      error.v);
}

std::string describe(const ChunkError& error) {
  using C = ChunkError;
  return std::visit(
      Overload{
          [](const C::IncompleteChunk&) { return std::string("IncompleteChunk"); },
          [](const C::ChunkReadFailed& e) { return "ChunkReadFailed{" + io_text(e.error) + "}"; },
          [](const C::ChunkSeekFailed& e) { return "ChunkSeekFailed{" + io_text(e.error) + "}"; },
          [](const C::InvalidChunkHeader& e) { return "InvalidChunkHeader{" + describe(e.error) + "}"; },
          [](const C::HeaderChecksumMismatch& e) {
            return "HeaderChecksumMismatch{stored=" + std::to_string(e.stored) +
                   " computed=" + std::to_string(e.computed) + "}";
          },
          [](const C::RecordsChecksumMismatch& e) {
            return "RecordsChecksumMismatch{stored=" + std::to_string(e.stored) +
                   " computed=" + std::to_string(e.computed) + "}";
          },
          [](const C::FreeSpaceOutOfRange& e) {
            return "FreeSpaceOutOfRange{offset=" + std::to_string(e.free_space_offset) + "}";
          },
      },
      error.v);
}

std::string describe(const EvtxError& error) {
  // Checked in order; a Deserialize error gives only the inner error's text, without the display
  // text that error_chain would put first.
  if (error.is<EvtxError::RecordModel>()) return "RecordModel: " + error.as<EvtxError::RecordModel>().reason;
  if (error.is<EvtxError::NotXmlName>()) {
    const auto& e = error.as<EvtxError::NotXmlName>();
    return "NotXmlName{\"" + e.name() + "\" at " + std::to_string(e.offset) + "}";
  }
  if (error.is<EvtxError::Deserialize>()) return describe(error.as<EvtxError::Deserialize>().error);
  // error_chain calls describe only on DeserializationError and ChunkError, never on EvtxError, so
  // this fallback cannot loop.
  return error_chain(error);
}

std::string error_chain(const EvtxError& error) {
  // Every chain starts with the error's own display text; at most one kind of suffix is added
  // below.
  std::string out = error.display();
  if (error.is<EvtxError::Deserialize>()) {
    out += " [" + describe(error.as<EvtxError::Deserialize>().error) + "]";
  } else if (error.is<EvtxError::SerializeOutput>()) {
    out += " [" + error.as<EvtxError::SerializeOutput>().error + "]";
  } else if (error.is<EvtxError::ChunkFailed>()) {
    const auto& failed = error.as<EvtxError::ChunkFailed>();
    // A ChunkFailed with no cause keeps only its display text.
    if (failed.cause) out += " [" + describe(*failed.cause) + "]";
  } else if (error.is<EvtxError::RecordFailed>()) {
    const auto& failed = error.as<EvtxError::RecordFailed>();
    // Record failures recurse into their cause, so n linked errors give n display texts joined by
    // " <- ". A bracket can only come from the last level, because the kinds that add one do not
    // recurse.
    if (failed.cause) out += " <- " + error_chain(*failed.cause);
  } else if (error.is<EvtxError::RecordUnreadable>()) {
    const auto& unreadable = error.as<EvtxError::RecordUnreadable>();
    if (unreadable.cause) out += " <- " + error_chain(*unreadable.cause);
  }
  return out;
}

}  // namespace quillmoor::testing
