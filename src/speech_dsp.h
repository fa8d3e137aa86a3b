// All of speech_dsp for native callers: the speech::dsp classes and the engine.
#pragma once

#include "dsp/stft.h"
#include "dsp/window.h"
#include "engine/stft.h"
#include "engine/window.h"
