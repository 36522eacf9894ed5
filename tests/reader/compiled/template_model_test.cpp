// The template model: the System facts read once from a template definition when message data
// is configured, and what they add to the compiled template's size.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "reader/compiled/compiled_compiler.h"
#include "reader/decoding/template_definition.h"
#include "reader/compiled/template_model.h"
#include "reader/limits.h"
#include "tests/support/chunk_fixtures.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/template_fixtures.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

// Renders one model fact the way the expected strings below spell it: "-" for none, the number in
// decimal, or "#" and the substitution index, so substitution 3 prints as "#3".
std::string describe(const ModelValue& value) {
  switch (value.kind) {
    case ModelValue::Kind::None: return "-";
    case ModelValue::Kind::Number: return std::to_string(value.number);
    case ModelValue::Kind::Substitution: return "#" + std::to_string(value.substitution);
  }
  // Reached only if kind holds a value outside the three listed cases, so the function still
  // returns a string.
  return "?";
}

std::string describe(const std::vector<uint16_t>& indices) {
  std::string text = "[";
  // A comma goes in only once the text holds more than the opening bracket, so {5} gives "[5]",
  // {7,5} gives "[7,5]" and an empty list gives "[]".
  for (uint16_t index : indices) text += (text.size() > 1 ? "," : "") + std::to_string(index);
  return text + "]";
}

// Absent and NotApplicable each print as one phrase. Only a Present model lists its facts, in the
// fixed order the test expectations follow.
std::string describe(const TemplateModel& model) {
  switch (model.state) {
    case TemplateModel::State::Absent: return "absent";
    case TemplateModel::State::NotApplicable: return "not applicable";
    case TemplateModel::State::Present: break;
  }
  // When the provider value is none, the provider prints as its quoted static name, so a model
  // with neither a name nor a substitution prints provider=''. Otherwise the substitution prints,
  // for example provider=#9.
  return "root" + describe(model.root_placeholders) + " system" + describe(model.system_placeholders) +
         " provider=" + (model.provider.kind == ModelValue::Kind::None ? "'" + model.provider_name + "'"
                                                                         : describe(model.provider)) +
         " qualifiers=" + describe(model.qualifiers) + " level=" + describe(model.level) +
         " task=" + describe(model.task) + " opcode=" + describe(model.opcode) +
         " keywords=" + describe(model.keywords) + " record=" + describe(model.event_record_id);
}

// What one definition gave: its model read directly, and its compiled form.
struct Compiled {
  // The model described straight from the definition's root, apart from compiling, so it can be
  // checked even when message data is off.
  std::string model;
  std::optional<CompiledTemplate> compiled;
  uint64_t spent = 0;  // of the compile budget
};

// Builds a chunk holding one template body from the writer and looks the definition up at the
// offset add_template_body returned. It then describes the model and compiles with the given flag.
// A failed lookup records a test failure and returns an empty Compiled: an empty model string and
// no compiled template.
Compiled compile_body(const std::function<void(BinXml&)>& write, bool message_data) {
  ChunkBuilder builder;
  const uint32_t offset = add_template_body(builder, write);
  PreparedTestChunk chunk(builder.build());
  RecordContext context = RecordContext::of_chunk(chunk.context());
  Result<TemplateLookup> lookup = get_template_definition(context, offset, 0);
  EXPECT_TRUE(lookup.ok());
  if (!lookup.ok()) return {};
  const TemplateDefinition& definition = *lookup.value().definition;
  Compiled result;
  result.model = describe(build_template_model(definition, definition.element(definition.root)));
  // The compile draws down a local copy of the chunk budget, so the difference afterwards is the
  // charge. For example, a budget B left at B−N means N was spent.
  uint64_t budget = kChunkCompileBudget;
  result.compiled = compile_template_model(definition, TemplateCompileOptions{.message_data = message_data}, budget);
  result.spent = kChunkCompileBudget - budget;
  return result;
}

// Event › System with every fact the model reads, placeholders among Event's and System's
// children, and an EventData section the model ignores.
void write_full_event(BinXml& x) {
  // Substitution 7 sits directly under Event and 5 directly under System, which gives root[7] and
  // system[5]. Keywords' hex text 0x8020000000000000 reads back as 9232379236109516800. Task's "
  // 12 " reads as 12. The Guid, EventID and EventData substitutions show up in no printed fact.
  x.open("Event").close_start().substitution(7, vt::String)
      .open("System").close_start()
      .open("Provider", true).attribute("Name").value_string("Microsoft-Windows-Security-Auditing")
      .attribute("Guid").substitution(6, vt::Guid).close_empty()
      .open("EventID", true).attribute("Qualifiers").substitution(3, vt::UInt16).close_start()
      .substitution(2, vt::UInt16).end()
      .open("Level").close_start().substitution(0, vt::UInt8).end()
      .open("Task").close_start().value_string(" 12 ").end()
      .open("Keywords").close_start().value_string("0x8020000000000000").end()
      .substitution(5, vt::String)
      .open("EventRecordID").close_start().substitution(1, vt::UInt64).end()
      .end()
      .open("EventData").close_start().open("Data").close_start().substitution(4, vt::String).end().end()
      .end();
}

// Each case writes a body, reads its model with message data on and compares the description.
// Together the cases cover the three states and the rules for mixed text and repeated Qualifiers.
TEST(TemplateModel, FactsReadFromTheDefinition) {
  struct Case {
    const char* name;
    std::function<void(BinXml&)> write;
    const char* model;
  };
  const Case cases[] = {
      {"an Event with every fact", write_full_event,
       "root[7] system[5] provider='Microsoft-Windows-Security-Auditing' qualifiers=#3 level=#0 task=12 opcode=- "
       "keywords=9232379236109516800 record=#1"},
      {"the provider's name from a substitution, no qualifiers",
       [](BinXml& x) {
         // The name comes from substitution 9, so the provider prints #9. EventID has no
         // attributes, so qualifiers stays none, and Opcode's "0" reads as the number 0.
         x.open("Event").close_start().open("System").close_start()
             .open("Provider", true).attribute("Name").substitution(9, vt::String).close_empty()
             .open("EventID").close_start().value_string("4624").end()
             .open("Opcode").close_start().value_string("0").end()
             .end().end();
       },
       "root[] system[] provider=#9 qualifiers=- level=- task=- opcode=0 keywords=- record=-"},
      {"a value that reads as no number is none", 
       [](BinXml& x) {
         // Text that is no number leaves Level at none without failing; the model stays Present.
         x.open("Event").close_start().open("System").close_start()
             .open("Level").close_start().value_string("high").end().end().end();
       },
       "root[] system[] provider='' qualifiers=- level=- task=- opcode=- keywords=- record=-"},
      {"a root not named Event", [](BinXml& x) {
         // This case and the next two are NotApplicable: a root named otherwise, an Event that
         // already carries RenderingInfo, and an Event with no System child.
         x.open("Events").close_start().open("System").close_start().end().end();
       },
       "not applicable"},
      {"an Event that already has RenderingInfo", [](BinXml& x) {
         x.open("Event").close_start().open("System").close_start().end()
             .open("RenderingInfo").close_start().end().end();
       },
       "not applicable"},
      {"an Event without System", [](BinXml& x) {
         x.open("Event").close_start().open("EventData").close_start().end().end();
       },
       "not applicable"},
      {"a placeholder among the text of a value gives the model up", [](BinXml& x) {
         // Static text and a placeholder mixed in one value give no single fact, and the whole
         // model becomes Absent, not just Task.
         x.open("Event").close_start().open("System").close_start()
             .open("Task").close_start().value_string("1").substitution(0, vt::UInt16).end().end().end();
       },
       "absent"},
      {"a placeholder among the text of the provider's name gives the model up", [](BinXml& x) {
         x.open("Event").close_start().open("System").close_start()
             .open("Provider", true).attribute("Name").value_string("A").substitution(0, vt::String)
             .close_empty().end().end();
       },
       "absent"},
      {"a substituted Qualifiers followed by another Qualifiers gives the model up", [](BinXml& x) {
         // Order decides the outcome here. A substituted Qualifiers followed by another gives the
         // model up, while the next case, with a static one first, keeps 16384 and ignores the
         // later substitution.
         x.open("Event").close_start().open("System").close_start()
             .open("EventID", true).attribute("Qualifiers").substitution(0, vt::UInt16)
             .attribute("Qualifiers").value_string("1").close_start().value_string("4").end().end().end();
       },
       "absent"},
      {"a static Qualifiers followed by another Qualifiers: the first counts", [](BinXml& x) {
         x.open("Event").close_start().open("System").close_start()
             .open("EventID", true).attribute("Qualifiers").value_string("16384")
             .attribute("Qualifiers").substitution(0, vt::UInt16).close_start().value_string("4").end().end().end();
       },
       "root[] system[] provider='' qualifiers=16384 level=- task=- opcode=- keywords=- record=-"},
  };
  for (const Case& c : cases) {
    // Tags any failure with the case's name, since every case runs through the same EXPECT.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compile_body(c.write, /*message_data=*/true).model, c.model);
  }
}

// Event › System with a static provider name and substituted facts: compilable.
void write_compilable_event(BinXml& x) {
  // EventID takes substitution 2, which the printed model does not show. Level and EventRecordID
  // give #0 and #1.
  x.open("Event").close_start().open("System").close_start()
      .open("Provider", true).attribute("Name").value_string("Microsoft-Windows-Security-Auditing").close_empty()
      .open("EventID").close_start().substitution(2, vt::UInt16).end()
      .open("Level").close_start().substitution(0, vt::UInt8).end()
      .open("EventRecordID").close_start().substitution(1, vt::UInt64).end()
      .end().end();
}

// The same body is compiled twice, differing only in message_data.
TEST(TemplateModel, OnlyWithMessageDataAndChargedWithTheTemplate) {
  const Compiled without = compile_body(write_compilable_event, /*message_data=*/false);
  const Compiled with = compile_body(write_compilable_event, /*message_data=*/true);
  ASSERT_TRUE(without.compiled.has_value());
  ASSERT_TRUE(with.compiled.has_value());
  // With message data off, the compiled model stays Absent, even for a body whose model would be
  // Present.
  EXPECT_EQ(without.compiled->model.state, TemplateModel::State::Absent);
  EXPECT_EQ(with.compiled->model.state, TemplateModel::State::Present);
  // The same text and ops either way: the model only adds facts.
  EXPECT_EQ(with.compiled->literal, without.compiled->literal);
  EXPECT_EQ(with.compiled->ops.size(), without.compiled->ops.size());
  EXPECT_EQ(describe(with.compiled->model),
            "root[] system[] provider='Microsoft-Windows-Security-Auditing' qualifiers=- level=#0 task=- opcode=- "
            "keywords=- record=#1");
  // The model holds the provider's name (and 2 bytes per placeholder, none here).
  const uint64_t model_bytes = std::string_view("Microsoft-Windows-Security-Auditing").size();
  EXPECT_EQ(with.compiled->size(), without.compiled->size() + model_bytes);
  // Spent equals size with and without the model, so the model's bytes are charged to the compile
  // budget along with the rest of the template.
  EXPECT_EQ(with.spent, with.compiled->size());
  EXPECT_EQ(without.spent, without.compiled->size());
}

}  // namespace
}  // namespace quillmoor::testing
