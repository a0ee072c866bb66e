#include "package/sha256.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <cstdio>
#include <cstdlib>

namespace corvanta::package {

Sha256::Sha256() {
    // Fails only without memory or without SHA-256 in the library: nothing could go on.
    if (gnutls_hash_init(&handle_, GNUTLS_DIG_SHA256) < 0) {
        std::fprintf(stderr, "[shell] SHA-256 is not available\n");
        std::abort();
    }
}

Sha256::~Sha256() { gnutls_hash_deinit(handle_, nullptr); }

void Sha256::update(const void* data, size_t size) {
    if (size > 0) gnutls_hash(handle_, data, size);
}

std::string Sha256::hex_digest() {
    unsigned char digest[32];
    // Reading the output also starts the digest afresh.
    gnutls_hash_output(handle_, digest);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += HEX[byte >> 4];
        text += HEX[byte & 0xF];
    }
    return text;
}

}  // namespace corvanta::package
