#pragma once
// Build steps store data in the program image as single brotli streams,
// compressed as tightly as brotli can (quality 11, window 22).
#include <brotli/encode.h>

#include <cstdint>
#include <stdexcept>
#include <string>

inline std::string brotli_pack(const std::string& data) {
    size_t size = BrotliEncoderMaxCompressedSize(data.size());
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}
