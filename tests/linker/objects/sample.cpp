// A small stand-in for the plug-in, with every kind of content the linker handles: calls
// to imports (the host's and the C library's) and to its own functions, strings, float
// literals (some twice, to be merged), constants, zero-filled statics, and a stack buffer
// (the stack protector's guard, read through a non-lazy pointer).
extern "C" {
char* strcpy(char* to, const char* from);
void* XPLMFindDataRef(const char* path);
float XPLMGetDataf(void* ref);
void XPLMSetDataf(void* ref, float value);
}

static void* gTrim;
static float gScale;
static const char kNames[][8] = {"low", "high"};

__attribute__((noinline)) static float Scaled(float value) {
    return value * 0.25f + gScale;
}

__attribute__((noinline)) static void Show(float value, char* out, int size) {
    char text[64];
    strcpy(text, kNames[value * 0.25f > 0.5f]);
    for (int i = 0; i < size && i < 64 && text[i] != '\0'; ++i) {
        out[i] = text[i];
    }
}

extern "C" __attribute__((visibility("default"))) int SampleStart(char* out, int size) {
    gTrim = XPLMFindDataRef("sim/flightmodel/controls/ail_trim");
    gScale = 0.5f;
    float value = Scaled(XPLMGetDataf(gTrim));
    XPLMSetDataf(gTrim, value * 100.0f);
    Show(value * 0.25f, out, size);
    return value > 100.0f ? 1 : 0;
}

extern "C" __attribute__((visibility("default"))) void SampleStop() {
    XPLMSetDataf(gTrim, Scaled(XPLMGetDataf(gTrim)) * 0.5f);
}
