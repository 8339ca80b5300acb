// SHA-256 content digests, through OpenSSL's libcrypto.
#pragma once

#include <string>
#include <string_view>

namespace qlt {

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace qlt
