// Fuzz target: a configuration text, through the strict JSON reader, each
// section reader on the document's root (so that every section's keys are
// reachable from a small input) and the whole configuration's loader. What
// loads must validate again, render, and read the same section by section.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "json_config/json_section.h"
#include "json_config/strict_json.h"
#include "stelor_client/eval_config.h"
#include "stelor_client/stelor_config.h"
#include "stelor_dsp/dsp_config.h"
#include "stelor_dsp/peak_combine_config.h"
#include "stelor_pipeline/frame_assembler.h"
#include "stelor_pipeline/outlier_config.h"
#include "stelor_receiver/receiver_config.h"
#include "stelor_sdl/sdl_config.h"

namespace {

using namespace quelto;

// Runs one section reader on a node and throws away whatever it reads; only a refusal is checked,
// and it must carry a non-empty message. Any callable taking a JsonNode and returning a value that
// tests as bool and has error() fits.
template <class Reader>
void read_section(const json_config::JsonNode& node, Reader reader) {
  const auto read = reader(node);
  if (!read) FUZZ_CHECK(!read.error().to_string().empty(), "a refused section says why");
}

void read_every_section(const json_config::JsonNode& node) {
  read_section(node, stelor_receiver::receiver_config_from_json);
  // The multicast reader takes a second argument, so the lambda supplies a default-constructed
  // MulticastReceiverConfig to give it the one-argument shape that read_section calls.
  read_section(node, [](const json_config::JsonNode& n) {
    return stelor_receiver::multicast_config_from_json(n, udp_base::MulticastReceiverConfig{});
  });
  read_section(node, stelor_dsp::dsp_config_from_json);
  read_section(node, stelor_dsp::bounds_config_from_json);
  read_section(node, stelor_dsp::peak_combine_config_from_json);
  read_section(node, stelor_pipeline::rd_outlier_config_from_json);
  read_section(node, stelor_pipeline::spatial_outlier_config_from_json);
  read_section(node, stelor_pipeline::frame_assembler_config_from_json);
  read_section(node, stelor_client::eval_config_from_json);
  read_section(node, stelor_sdl::sdl_config_from_json);
}

// Expects `document` to be the strict parse of the same text that produced `config`. Reading one
// field per section back, batch_size for receiver and target_addr for sdl, shows whether a section
// reads the same alone as inside the whole document.
void check_loaded(const stelor_client::StelorConfig& config, const json_config::StrictDocument& document) {
  FUZZ_CHECK(config.validate().has_value(), "a loaded configuration validates again");
  FUZZ_CHECK(config.debug_text().starts_with("StelorConfig { "), "a loaded configuration renders");
  // A section missing from the root is simply not compared, so an empty object passes both checks
  // below.
  const json_config::JsonNode root(document);
  if (const auto receiver = root.member("receiver")) {
    const auto read = stelor_receiver::receiver_config_from_json(*receiver);
    FUZZ_CHECK(read.has_value() && read->batch_size == config.receiver.batch_size,
               "the receiver section reads alone as it read in the whole");
  }
  if (const auto sdl = root.member("sdl")) {
    const auto read = stelor_sdl::sdl_config_from_json(*sdl);
    FUZZ_CHECK(read.has_value() && read->target_addr == config.sdl.target_addr,
               "the sdl section reads alone as it read in the whole");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The strict parse is independent of the loader below. A text it refuses still reaches the
  // loader, and a text it accepts still reaches every section reader even when the loader refuses
  // it.
  const auto document = json_config::parse_strict(text);
  if (document) read_every_section(json_config::JsonNode(*document));
  // The loader gets the raw text again, not the parsed document, so its own parsing is what runs
  // here.
  const auto config = stelor_client::StelorConfig::from_json_text(text);
  if (!config) {
    FUZZ_CHECK(!config.error().to_string().empty(), "a refused configuration says why");
    return 0;
  }
  // Any text the loader accepts must also pass the strict parser; without that, dereferencing
  // `document` on the next line would be undefined.
  FUZZ_CHECK(document.has_value(), "what loads is a document");
  check_loaded(*config, *document);
  return 0;
}
