// Moved to synth/pi4synth.h, beside the synthesiser that shares it with the
// benchmarks; include that instead.
#pragma once
#include "synth/pi4synth.h"
