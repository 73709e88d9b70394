// One libFuzzer executable per target: SKYLOOM_FUZZ_TARGET names its
// function in targets/FuzzTargets.h.
#include "targets/FuzzTargets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    skyloom::fuzz::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return skyloom::fuzz::SKYLOOM_FUZZ_TARGET(data, size);
}
