// Compiled with the engine's include directories by the test
// engine_cannot_include_log, which expects this include to fail.
#include "speech_dsp/log/log.h"
