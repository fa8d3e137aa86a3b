// Installed as speech_dsp/dsp/murmur.h, the logging layer's earlier place.
#pragma once
#include "../log/log.h"
