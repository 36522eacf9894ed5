#include "reader/binxml/template_model.h"

#include <optional>
#include <string_view>

#include "reader/binxml/json_render.h"
#include "reader/binxml/plain_text.h"

namespace quillmoor {
namespace {

// A value read from items: the substitution when they are exactly one placeholder, a number
// when they read as one, none otherwise. No answer (the model is given up) when a placeholder
// stands among other items: the value would depend on the record in a way no one fact holds.
std::optional<ModelValue> value_of(const ArenaList<IrItem>& items) {
  uint64_t placeholders = 0;
  uint16_t index = 0;
  for (const IrItem& item : items) {
    if (item.kind != IrItemKind::Placeholder) continue;
    ++placeholders;
    index = item.placeholder.index;
  }
  if (placeholders == 1 && items.length == 1) return ModelValue::of_substitution(index);
  if (placeholders != 0) return std::nullopt;
  if (std::optional<uint64_t> number = value_to_index(items)) return ModelValue::of_number(*number);
  return ModelValue{};
}

bool has_placeholder(const ArenaList<IrItem>& items) {
  for (const IrItem& item : items) {
    if (item.kind == IrItemKind::Placeholder) return true;
  }
  return false;
}

// The first attribute of that name. Given up (the outer none) when it holds a placeholder and a
// later attribute of the same name follows; the inner none when there is no such attribute.
std::optional<const IrAttribute*> first_attribute(const IrElement& element, std::string_view name) {
  const IrAttribute* first = nullptr;
  for (const IrAttribute& attribute : element.attributes) {
    if (attribute.name.view() != name) continue;
    if (first == nullptr) {
      first = &attribute;
    } else if (has_placeholder(first->items)) {
      return std::nullopt;
    }
  }
  return first;
}

const IrElement* child_element(const IrTree& tree, const IrItem& item) {
  return item.kind == IrItemKind::Element ? element_by_id(&tree, item.element_id) : nullptr;
}

// Reads System's children into the model; false when the model is given up.
bool read_system(const IrTree& tree, const IrElement& system, TemplateModel& model) {
  for (const IrItem& item : system.children) {
    if (item.kind == IrItemKind::Placeholder) {
      model.system_placeholders.push_back(item.placeholder.index);
      continue;
    }
    const IrElement* child = child_element(tree, item);
    if (child == nullptr) continue;
    const std::string_view name = child->name_view();
    ModelValue* target = name == "Task"            ? &model.task
                         : name == "Level"         ? &model.level
                         : name == "Opcode"        ? &model.opcode
                         : name == "Keywords"      ? &model.keywords
                         : name == "EventRecordID" ? &model.event_record_id
                                                   : nullptr;
    if (target != nullptr) {
      std::optional<ModelValue> value = value_of(child->children);
      if (!value) return false;
      *target = *value;
    } else if (name == "EventID") {
      std::optional<const IrAttribute*> qualifiers = first_attribute(*child, "Qualifiers");
      if (!qualifiers) return false;
      model.qualifiers = ModelValue{};
      if (*qualifiers != nullptr) {
        std::optional<ModelValue> value = value_of((*qualifiers)->items);
        if (!value) return false;
        model.qualifiers = *value;
      }
    } else if (name == "Provider") {
      std::optional<const IrAttribute*> provider_name = first_attribute(*child, "Name");
      if (!provider_name) return false;
      model.provider = ModelValue{};
      model.provider_name.clear();
      if (*provider_name == nullptr) continue;
      const ArenaList<IrItem>& items = (*provider_name)->items;
      if (items.length == 1 && items.ptr[0].kind == IrItemKind::Placeholder) {
        model.provider = ModelValue::of_substitution(items.ptr[0].placeholder.index);
      } else if (has_placeholder(items)) {
        return false;
      } else {
        model.provider_name = std::string(items_plain_text(items).view());
      }
    }
  }
  return true;
}

TemplateModel not_applicable() {
  TemplateModel model;
  model.state = TemplateModel::State::NotApplicable;
  return model;
}

}  // namespace

TemplateModel build_template_model(const IrTree& tree, const IrElement& root) {
  if (root.name_view() != "Event") return not_applicable();
  TemplateModel model;
  const IrElement* system = nullptr;
  for (const IrItem& item : root.children) {
    if (item.kind == IrItemKind::Placeholder) {
      model.root_placeholders.push_back(item.placeholder.index);
      continue;
    }
    const IrElement* child = child_element(tree, item);
    if (child == nullptr) continue;
    if (child->name_view() == "RenderingInfo") return not_applicable();
    if (system == nullptr && child->name_view() == "System") system = child;
  }
  if (system == nullptr) return not_applicable();
  if (!read_system(tree, *system, model)) return TemplateModel{};
  model.state = TemplateModel::State::Present;
  return model;
}

}  // namespace quillmoor
