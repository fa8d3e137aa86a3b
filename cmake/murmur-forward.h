// Installed as speech_dsp/dsp/murmur.h, the logging layer's earlier place.
#pragma once
#include "speech_dsp/log/log.h"
