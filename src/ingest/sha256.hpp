// SHA-256 content digests (FIPS 180-4), computed here so that the module needs no crypto library.
#pragma once

#include <string>
#include <string_view>

namespace qlt {

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace qlt
