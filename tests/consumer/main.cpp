// Links the installed package and calls the engine and a class through it,
// with a log sink installed through the logging layer's header (and its
// earlier place, which must keep compiling).
#include <speech_dsp/dsp/murmur.h>
#include <speech_dsp/log/log.h>
#include <speech_dsp/speech_dsp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

int main() {
    std::string windowRecords;
    murmur::addSink(std::make_shared<murmur::CallbackSink>([&](const murmur::Record& record) {
        if (std::string(record.tag) == "speech::dsp::window") windowRecords += record.message + "\n";
    }));
    float* engineWindow = window_createHann(4, 1);
    const std::vector<float> classWindow = speech::dsp::window::generate(hann, 4);
    murmur::clearSinks();
    const bool same = engineWindow != nullptr && classWindow.size() == 4 && engineWindow[1] == classWindow[1] &&
                      classWindow[2] == 1.0f && classWindow[0] == 0.0f;
    std::free(engineWindow);
    const bool logged = windowRecords == "Generated window type=1 length=4\n";
    std::printf("consumer: %s, log %s\n", same ? "ok" : "MISMATCH", logged ? "ok" : ("MISSING: " + windowRecords).c_str());
    return same && logged ? 0 : 1;
}
