// All of speech_dsp for native callers: the speech::dsp classes and the engine.
#pragma once

#include "speech_dsp/dsp/dct.h"
#include "speech_dsp/dsp/fft.h"
#include "speech_dsp/dsp/mfcc.h"
#include "speech_dsp/dsp/resample.h"
#include "speech_dsp/dsp/stft.h"
#include "speech_dsp/dsp/window.h"
#include "speech_dsp/engine/fft.h"
#include "speech_dsp/engine/fft_any.h"
#include "speech_dsp/engine/frame_pipeline.h"
#include "speech_dsp/engine/frontend.h"
#include "speech_dsp/engine/overlap_add.h"
#include "speech_dsp/engine/resample.h"
#include "speech_dsp/engine/stft.h"
#include "speech_dsp/engine/window.h"
