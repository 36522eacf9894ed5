// Placeholder until this layer is built.
#include "reader/binxml/ir.h"
namespace quillmoor {
IrItem value_to_ir_item(const BinXmlValue& v) { return IrItem::of_value(v); }
IrTreeBody new_ir_builder(const IrTreeBody& s, BumpArena&) { return s; }
void drop_ir_element(IrElement&) {}
void drop_ir_element_table(ArenaList<IrElement>&) {}
}
