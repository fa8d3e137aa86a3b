// All of speech_dsp for native callers: the speech::dsp classes and the engine.
#pragma once

#include "dsp/resample.h"
#include "dsp/window.h"
#include "engine/resample.h"
#include "engine/window.h"
