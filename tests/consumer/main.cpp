// Links the installed package and calls the engine and a class through it.
#include <speech_dsp/speech_dsp.h>

#include <cstdio>
#include <cstdlib>

int main() {
    float* engineWindow = window_createHann(4, 1);
    const std::vector<float> classWindow = speech::dsp::window::generate(hann, 4);
    const bool same = engineWindow != nullptr && classWindow.size() == 4 && engineWindow[1] == classWindow[1] &&
                      classWindow[2] == 1.0f && classWindow[0] == 0.0f;
    std::free(engineWindow);
    std::printf("consumer: %s\n", same ? "ok" : "MISMATCH");
    return same ? 0 : 1;
}
