// The usage of the model options (--model-help) and the catalogue listing
// (--model-parts): what kavordex-sim prints instead of a run.
#pragma once

#include <string>

#include "sim/model_options.h"

namespace sim {

// The usage's line for --model-parts and --model-help, which print and end:
// the help text and the short usage after a bad option both end their
// synopsis with it.
constexpr const char* kInformationUsage = "       kavordex-sim --model-parts | --model-help";

// What --model-help or --model-parts asks for instead of a run: the usage, or the
// catalogue one JSON object a line.
std::string InformationAskedFor(const ModelOptions& options);

}  // namespace sim
