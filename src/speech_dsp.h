// All of speech_dsp for native callers: the speech::dsp classes and the engine.
#pragma once

#include "dsp/dct.h"
#include "dsp/fft.h"
#include "dsp/mfcc.h"
#include "dsp/resample.h"
#include "dsp/stft.h"
#include "dsp/window.h"
#include "engine/fft.h"
#include "engine/fft_any.h"
#include "engine/frontend.h"
#include "engine/resample.h"
#include "engine/stft.h"
#include "engine/window.h"
