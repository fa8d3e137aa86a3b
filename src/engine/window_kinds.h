// Internal: the one table of window kinds. The analysis dispatcher, the
// classes' variant choice and the resampler's taper all read it, so a kind's
// generator, its analysis variant and its parameter default are written once.
#ifndef SPEECH_DSP_ENGINE_WINDOW_KINDS_H
#define SPEECH_DSP_ENGINE_WINDOW_KINDS_H

#include "speech_dsp/engine/window.h"

namespace speech::engine::window_kind {

// What a kind's parameter accepts; anything else (or none given) means its default.
enum class ParamRange { none, positive, unitInterval };

struct Kind {
    WindowType type;
    const char* name;  // the enumerator's name, as the Python faces spell the kind
    // Every generator in one shape; kinds without a parameter ignore `param`.
    float* (*generate)(int length, int periodic, const float* param);
    // The variant window_calFFTWindow gives: periodic, or symmetric.
    bool periodicInAnalysis;
    ParamRange range;
    float defaultParam;  // 0 when the kind takes none
};

// The kind of a WindowType value, or null above the last kind.
const Kind* kindOf(unsigned int type);

// The parameter a generator of `kind` uses for `param` (may be null).
float paramOf(const Kind& kind, const float* param);

}  // namespace speech::engine::window_kind

#endif
