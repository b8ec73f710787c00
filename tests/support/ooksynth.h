// Moved to synth/ooksynth.h, beside the synthesiser that shares it with the
// benchmarks; include that instead.
#pragma once
#include "synth/ooksynth.h"
