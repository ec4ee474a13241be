// Where the build put the capture helper, for the build's own tests and benchmarks (alsa_pcm.cpp
// looks for this name and runs the helper beside the program where it is absent).
extern "C" {
const char* zyq_capture_helper_of_build = ZYQ_CAPTURE_HELPER_BUILT;
}
