// Compact texts of element trees, their items and values, and of substitution slots, so tests
// can assert a tree or a value as one exact string.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/decoding/expansion.h"
#include "reader/decoding/ir.h"
#include "reader/decoding/tokens.h"

namespace quillmoor::testing {

using namespace internal;

// A tree, e.g.  Event{Id=UInt16Type:4}[System[#"text"],Empty/]
//   element  name{attr=items;…}[items] ; "@n" marks a dependency on substitution n;
//            "/" marks closed-empty; "!" marks has-element-child
//   items    #"utf16 text"  #u8"utf8 text"  <value>  &name;  &#N;  <![CDATA["…"]]>  <?target  ?"data"
//            %index (and "?" when optional)
std::string dump_element(const IrTreeBody& tree, uint64_t id);
std::string dump_item(const IrTreeBody& tree, const IrItem& item);
// The fragment's top-level elements, separated by a space; "" without a root.
std::string dump_roots(const IrTreeBody& tree, const FragmentRoots& roots);

// A value as text, e.g. UInt16Type:5  HexInt32Type:0x1f  StringType"ab"(8B,2c)  AnsiStringType"x"
// UInt16ArrayType[1,2]  StringArrayType["a"(2B,1c),""(0B,0c)]  BoolArrayType[false,true]  SidType:0101…
std::string describe_value(const BinXmlValue& value);
// Values joined by " | ".
std::string describe_values(const std::vector<BinXmlValue>& values);
// A slot: its value, "nested#i" or "ids[1,2]"; slots joined by " | ".
std::string describe_slot(const SubstitutionSlot& slot);
std::string describe_slots(const SubstitutionSlots& slots);

}  // namespace quillmoor::testing
