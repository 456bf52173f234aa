// The single-instance message reader: what it reads is written back byte for byte.
#include "fuzz.h"
#include "shell/services/single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto payload = fuzz::text(data, size);
    auto handover = shell::decode_handover(payload);
    if (!handover) return 0;
    auto message = shell::encode_handover(*handover);
    FUZZ_CHECK(shell::handover_length(message) == payload.size());
    FUZZ_CHECK(std::string_view(message).substr(4) == payload);
    return 0;
}
