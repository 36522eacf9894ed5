// Debug text of a value, for the cause of a failed record.
#pragma once

#include <string>

#include "reader/decoding/value_variant.h"

namespace quillmoor::internal {

// The debug text of a value ("SizeTArrayType", "UInt8Type(5)", …).
[[nodiscard]] std::string debug_binxml_value(const BinXmlValue& value);

}  // namespace quillmoor::internal
