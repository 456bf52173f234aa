#pragma once
// What a later start hands to the running instance, as it crosses between them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// A hand-over as it crosses to the running instance: a 32-bit big-endian length, then the
// payload: the string count, then each string (the working directory first) with its length.
struct Handover {
    std::vector<std::string> args;
    std::string cwd;
    bool operator==(const Handover&) const = default;
};
std::string encode_handover(const Handover& handover);
// The payload after the length; none unless it holds exactly the strings it announces.
std::optional<Handover> decode_handover(std::string_view payload);
// The length at the start of a message (at least 4 bytes).
uint32_t handover_length(std::string_view message);

}  // namespace shell
