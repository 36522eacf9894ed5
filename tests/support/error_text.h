// Readable texts of the reader's errors, so tests can assert a failure as one exact string.
#pragma once

#include <string>

#include "quillmoor/evtx_error.h"

namespace quillmoor::testing {

// The variant of an error and its fields, e.g.
//   ShortRead{pos=10 need=4 have=2 "u32"}     InvalidToken{0x42 at 604}
//   BadRecordSignature{found=2a2a0001}         InvalidChunkHeader{BadChunkMagic{found=456c…}}
// An EvtxError that is a record model failure gives "RecordModel: <reason>", one that wraps a
// DeserializationError gives that error's text, and any other its error_chain.
std::string describe(const DeserializationError& error);
std::string describe(const ChunkError& error);
std::string describe(const EvtxError& error);

// The display texts of an error and of every cause below it, joined by " <- ", with an inner
// DeserializationError or ChunkError described in brackets, e.g.
// "Failed to read the record at … <- An error occurred … [ShortRead{pos=600 need=24 have=0 …}]".
std::string error_chain(const EvtxError& error);

}  // namespace quillmoor::testing
