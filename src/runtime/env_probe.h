// The environment probe: one report of what the sidecar scripts would find on this machine, the
// interpreter, the transcription packages, ffmpeg and the speech model, and what is missing.
#pragma once
#include <chrono>

#include "core/json.h"
#include "runtime/layout.h"

namespace velkor {

inline constexpr std::chrono::milliseconds kImportCheckDeadline{20'000};

// The report: {components: {deps, ffmpeg, model, python}, missing, ready, runtime: {installed,
// version}}, keys in ascending order. The runtime's packages count only when its own interpreter
// runs the scripts; a system interpreter counts with the packages it imports. The import check of
// a system interpreter is killed and reaped when it has not ended by the deadline. Never fails.
Json probe_runtime(const Places& places, std::chrono::milliseconds import_deadline = kImportCheckDeadline);

}  // namespace velkor
