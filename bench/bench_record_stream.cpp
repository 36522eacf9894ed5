// Throughput of the record stream: every record of a large log decoded and rendered into its
// JSON document, on one thread or with chunk workers; then the same with message data, a
// small catalog that knows every provider and event of the log. Last, its stages on one
// thread, run cumulatively over the same log: decode (records read, binary XML decoded),
// render (JSON text) and document (parsed into the record's document).
//
//   bench_record_stream [--tree-road] [FILE|-] [WORKERS] [RUNS] [SAMPLES_DIR]
//
// --tree-road renders every record from its element tree instead of taking the compiled road
// for records whose template compiles; each measurement says how many records took that road.
//
// Without FILE (or with "-") a log of at least 100 MiB is built in /tmp from the chunks of
// every .evtx under SAMPLES_DIR (default: the build's QUILLMOOR_SAMPLES_DIR), repeated behind a new
// file header. WORKERS defaults to 1 (the sequential road), RUNS to 3.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bench/large_log.h"
#include "bench/stage_walk.h"
#include "quillmoor/evtx_parser.h"
#include "quillmoor/platform_file.h"
#include "quillmoor/record_stream.h"
#include "reader/compiled/compiled_file_caches.h"
#include "reader/limits.h"
#include "reader/messages/provider_catalog.h"

using namespace quillmoor::internal;

namespace {

namespace fs = std::filesystem;
using quillmoor::kChunkSize;
using quillmoor::kFileHeaderSize;

constexpr uint64_t kTargetBytes = 100ULL * 1024 * 1024;
constexpr const char* kBuiltPath = "/tmp/quillmoor-bench-records.evtx";

struct Run {
  double seconds = 0;
  uint64_t decoded = 0;
  uint64_t failed = 0;
  uint64_t compiled = 0;  // records rendered on the compiled road
};

using quillmoor::json::ValueRef;

std::optional<ValueRef> member(std::optional<ValueRef> v, std::string_view key) {
  if (!v || !v->is_object()) return std::nullopt;
  return v->find(key);
}

uint64_t number(std::optional<ValueRef> v) {
  if (v && v->is_object()) v = v->find("#text");
  return v && v->kind() == quillmoor::json::Kind::UInt ? v->as_u64() : 0;
}

// One message per event of the log, inserting every EventData or UserData value, and the
// providers' level and task names: what a catalog built from their message files would give.
std::shared_ptr<const quillmoor::internal::ProviderCatalog> catalog_for(const std::string& path) {
  auto opened = quillmoor::open_evtx_parser(path);
  if (!opened.ok()) return nullptr;
  // provider (GUID text or legacy name) → (event id, version, qualifiers) → parameter count
  std::map<std::string, std::map<std::tuple<uint64_t, uint64_t, uint64_t>, uint32_t>> events;
  std::set<std::string> legacy;
  quillmoor::RecordStream stream(opened->cursor);
  while (auto record = stream.next_rendered_record()) {
    if (!record->ok()) continue;
    auto event = member(record->record().document.root(), "Event");
    auto system = member(event, "System");
    auto attributes = member(member(system, "Provider"), "#attributes");
    auto guid = member(attributes, "Guid");
    auto name = member(attributes, "Name");
    std::string key = guid ? std::string(guid->as_string()) : name ? std::string(name->as_string()) : "";
    if (!guid) legacy.insert(key);
    auto qualifiers = member(member(member(system, "EventID"), "#attributes"), "Qualifiers");
    auto data = member(event, "EventData");
    if (!data) data = member(event, "UserData");
    const uint32_t count = data && data->is_object() ? std::min<uint32_t>(data->size(), 99) : 0;
    events[key][{number(member(system, "EventID")), number(member(system, "Version")), number(qualifiers)}] = count;
  }

  auto catalog = std::make_shared<quillmoor::internal::ProviderCatalog>();
  quillmoor::internal::MessageTable table, legacy_table;
  uint32_t next_id = 1;
  auto message = [&](const std::string& text) {
    table.add(next_id, text);
    return next_id++;
  };
  struct Pending {
    quillmoor::internal::Guid guid;
    std::vector<std::tuple<uint16_t, uint8_t, uint32_t>> events;
    uint32_t level, task;
  };
  std::vector<Pending> providers;
  for (const auto& [key, by_event] : events) {
    std::vector<std::tuple<uint16_t, uint8_t, uint32_t>> definitions;
    for (const auto& [id, count] : by_event) {
      std::string text = "Event " + std::to_string(std::get<0>(id)) + " of " + key + ":";
      for (uint32_t i = 1; i <= count; ++i) text += " %" + std::to_string(i) + (i < count ? "," : ".");
      const uint32_t message_id = message(text + "%n");
      if (legacy.count(key)) {
        // Legacy sources find the message by (qualifiers << 16) | event id.
        legacy_table.add(static_cast<uint32_t>(std::get<2>(id) << 16 | (std::get<0>(id) & 0xFFFF)), text);
      }
      definitions.emplace_back(static_cast<uint16_t>(std::get<0>(id)), static_cast<uint8_t>(std::get<1>(id)), message_id);
    }
    if (auto guid = quillmoor::internal::parse_guid_text(key)) {
      providers.push_back({*guid, std::move(definitions), message("Level of " + key), message("Task of " + key)});
    }
  }
  const uint32_t table_index = catalog->add_table(std::move(table));
  const uint32_t legacy_index = catalog->add_table(std::move(legacy_table));
  for (const Pending& p : providers) {
    quillmoor::internal::CatalogProvider& provider = catalog->add_provider(p.guid);
    provider.message_tables = {table_index};
    provider.levels[4] = p.level;
    provider.tasks[0] = p.task;
    for (const auto& [id, version, message_id] : p.events) {
      quillmoor::internal::EventDefinition definition;
      definition.message_id = message_id;
      provider.add_event(id, version, definition);
    }
  }
  for (const std::string& name : legacy) catalog->add_legacy_source(name, {legacy_index});
  return catalog;
}

bool run_once(const std::string& path, uint64_t workers, bool tree_road, Run& run,
              std::shared_ptr<const quillmoor::internal::ProviderCatalog> catalog = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  quillmoor::ParserSettings settings;
  settings.worker_count = workers;
  settings.tree_road_only = tree_road;
  settings.provider_catalog = std::move(catalog);
  auto opened = quillmoor::open_evtx_parser(path, std::move(settings));
  if (!opened.ok()) {
    std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), opened.error().display().c_str());
    return false;
  }
  {
    quillmoor::RecordStream stream(opened->cursor);
    while (auto record = stream.next_rendered_record()) {
      if (record->ok()) {
        ++run.decoded;
      } else {
        ++run.failed;
      }
    }
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.compiled = opened->parser->caches()->templates->compiled_records.load();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool tree_road = false;
  if (argc > 1 && std::strcmp(argv[1], "--tree-road") == 0) {
    tree_road = true;
    --argc;
    ++argv;
  }
  std::string path = argc > 1 ? argv[1] : "-";
  const uint64_t workers = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const fs::path samples = argc > 4 ? argv[4] : quillmoor::bench::default_samples_dir();

  quillmoor::bench::print_build_type();
  if (path == "-") {
    path = kBuiltPath;
    if (quillmoor::bench::write_large_log(samples, path, kTargetBytes) == 0) return 1;
  }
  const uint64_t bytes = fs::file_size(path);
  std::printf("input: %s, %.1f MB; workers: %llu\n", path.c_str(), bytes / 1e6,
              static_cast<unsigned long long>(workers));

  auto measure = [&](const char* label, std::shared_ptr<const quillmoor::internal::ProviderCatalog> catalog) -> std::optional<Run> {
    std::vector<Run> results;
    for (int i = 0; i < runs; ++i) {
      Run run;
      if (!run_once(path, workers, tree_road, run, catalog)) return std::nullopt;
      std::printf("%s run %d: %.3f s, %llu records decoded, %llu failed, %.1f MB/s, %.0f records/s\n", label, i + 1,
                  run.seconds, static_cast<unsigned long long>(run.decoded), static_cast<unsigned long long>(run.failed),
                  bytes / 1e6 / run.seconds, run.decoded / run.seconds);
      results.push_back(run);
    }
    const Run best = *std::min_element(results.begin(), results.end(),
                                       [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    std::printf("%s best: %.1f MB/s, %.0f records/s (%llu decoded, %llu failed)\n", label, bytes / 1e6 / best.seconds,
                best.decoded / best.seconds, static_cast<unsigned long long>(best.decoded),
                static_cast<unsigned long long>(best.failed));
    std::printf("compiled road: %llu of %llu records\n", static_cast<unsigned long long>(best.compiled),
                static_cast<unsigned long long>(best.decoded + best.failed));
    return best;
  };
  const auto plain = measure(tree_road ? "tree road" : "plain", nullptr);
  if (!plain) return 1;
  const auto catalog = catalog_for(path);
  if (catalog == nullptr) return 1;
  const auto enriched = measure("with message data", catalog);
  if (!enriched) return 1;
  std::printf("message data: %.1f MB/s against %.1f MB/s without (%+.1f %%)\n", bytes / 1e6 / enriched->seconds,
              bytes / 1e6 / plain->seconds, 100.0 * (plain->seconds / enriched->seconds - 1.0));

  using quillmoor::bench::EarlyStage;
  quillmoor::bench::StageTable table{bytes / 1e6};
  std::printf("on one thread%s; ", tree_road ? ", tree road only" : "");
  table.header();
  for (const EarlyStage stage : {EarlyStage::Decode, EarlyStage::Render}) {
    quillmoor::bench::StageCounts counts;
    const double seconds = quillmoor::bench::best_seconds(runs, [&] {
      counts = {};
      quillmoor::ParserSettings settings;
      settings.tree_road_only = tree_road;
      return quillmoor::bench::walk_early_stages(path, std::move(settings), stage, counts);
    });
    if (seconds < 0) return 1;
    table.row(stage == EarlyStage::Decode ? "decode" : "render", seconds, counts.records);
  }
  Run document;
  const double seconds = quillmoor::bench::best_seconds(runs, [&] {
    document = Run{};
    return run_once(path, 1, tree_road, document);
  });
  if (seconds < 0) return 1;
  table.row("document", seconds, document.decoded);
  return 0;
}
