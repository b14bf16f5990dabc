// The environment probe: one report of what the sidecar scripts would find on this machine, the
// interpreter, the transcription packages, ffmpeg and the speech model, and what is missing.
#pragma once
#include <chrono>

#include "core/json.h"
#include "runtime/layout.h"

namespace velkor {

inline constexpr std::chrono::milliseconds kImportCheckDeadline{20'000};

// The report: {components: {deps, ffmpeg, model, python}, missing, ready, runtime: {installed,
// version}}, keys in ascending order. The packages count only when the interpreter that runs the
// scripts (the runtime's own, else the system one) imports them, checked from the scripts' folder
// as a script imports, never from the app's working folder. The import check is killed and reaped
// when it has not ended by the deadline. Never fails.
Json probe_runtime(const Places& places, std::chrono::milliseconds import_deadline = kImportCheckDeadline);

}  // namespace velkor
