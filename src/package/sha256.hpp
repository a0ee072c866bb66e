#pragma once
// SHA-256 computed piece by piece, with the CPU's SHA instructions where it
// has them (GnuTLS, which every machine with WebKitGTK already has).
#include <cstddef>
#include <string>

typedef struct hash_hd_st* gnutls_hash_hd_t;

namespace corvanta::package {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, size_t size);
    // The lower-case hex digest of everything so far; the digest then starts afresh.
    std::string hex_digest();
    void reset() { hex_digest(); }

private:
    gnutls_hash_hd_t handle_ = nullptr;
};

}  // namespace corvanta::package
