/*
 * Serves embedded assets: looks up an entry by exact key, inflates its Brotli stream, and names a
 * MIME type from the key's extension. get passes the entry's recorded size to brotli_decode as the
 * output limit, so an entry that inflates to more than it claims comes back empty. brotli_decode
 * feeds the stream in fixed chunks and drains each output window into one vector.
 */
#include "shell/core/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace shell {

namespace {

// Sizes both each input chunk handed to the decoder and the stack output window drained per call.
constexpr size_t kWindow = 4096;

// Destroys the decoder on every return path of brotli_decode.
struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

}  // namespace

// Linear scan where the first entry with an equal key wins; output shorter than the recorded size
// is still returned.
std::optional<std::vector<uint8_t>> AssetTable::get(std::string_view key) const {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const EmbeddedAsset& e) { return e.key == key; });
    if (it == entries_.end()) return std::nullopt;
    return brotli_decode(it->compressed, it->size);
}

std::optional<std::vector<uint8_t>> brotli_decode(std::span<const uint8_t> compressed,
                                                  size_t limit) {
    Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;

    std::vector<uint8_t> out;
    // Reserves no more than the smaller of the input size and the limit, so a large recorded size
    // alone allocates nothing.
    out.reserve(std::min(compressed.size(), limit));
    std::array<uint8_t, kWindow> window;
    size_t consumed = 0;  // bytes of `compressed` handed to the decoder so far
    const uint8_t* next_in = nullptr;
    size_t avail_in = 0;

    for (;;) {
        // Hands over the next chunk only once the decoder has taken all of the previous one.
        if (avail_in == 0 && consumed < compressed.size()) {
            avail_in = std::min(kWindow, compressed.size() - consumed);
            next_in = compressed.data() + consumed;
            consumed += avail_in;
        }
        uint8_t* next_out = window.data();
        size_t avail_out = window.size();
        BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // Checked before appending, and out never exceeds limit, so the subtraction cannot wrap:
        // with limit 5000 and 4096 bytes held, a window yielding 1000 exceeds the 904 left and
        // fails.
        if (static_cast<size_t>(next_out - window.data()) > limit - out.size()) return std::nullopt;
        out.insert(out.end(), window.data(), next_out);

        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes after the end of the stream mean the entry is not what was stored.
                if (avail_in != 0 || consumed != compressed.size()) return std::nullopt;
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                if (consumed == compressed.size()) return std::nullopt;  // truncated
                break;
            // Input may still be pending; the next turn drains into a fresh window without
            // refilling.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return std::nullopt;
        }
    }
}

// The extension counts only when the last dot follows the last slash: "/a.b/c" and "/a" give
// octet-stream, "/a." gives an empty extension, and "/X.PNG" gives image/png.
std::string_view mime_type(std::string_view key) {
    size_t slash = key.rfind('/');
    size_t dot = key.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "application/octet-stream";
    }
    std::string ext(key.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"html", "text/html"},      {"htm", "text/html"},        {"js", "text/javascript"},
        {"mjs", "text/javascript"}, {"css", "text/css"},         {"png", "image/png"},
        {"svg", "image/svg+xml"},   {"ico", "image/x-icon"},     {"json", "application/json"},
        {"ttf", "font/ttf"},        {"woff2", "font/woff2"},     {"woff", "font/woff"},
        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},      {"webp", "image/webp"},
        {"txt", "text/plain"},      {"wasm", "application/wasm"}};
    for (const auto& [extension, type] : kTypes) {
        if (ext == extension) return type;
    }
    return "application/octet-stream";
}

}  // namespace shell
