// The icon loader: any bytes give an image of exactly the wanted size, or none.
#include "fuzz.h"
#include "shell/core/icon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t width = 1 + data[0] % 64, height = 1 + data[1] % 64;
    auto image = shell::load_ico({data + 2, size - 2}, width, height);
    if (!image) return 0;
    FUZZ_CHECK(image->width == width && image->height == height);
    FUZZ_CHECK(image->rgba.size() == size_t{width} * height * 4);
    return 0;
}
