#include "core/text_codec.hpp"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace vantrel {

namespace {
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

std::string_view UpToNul(std::string_view s) {
  const auto z = s.find('\0');
  return z == std::string_view::npos ? s : s.substr(0, z);
}
}  // namespace

std::array<std::uint8_t, 16> Md5Digest(const void* data, std::size_t length) {
  std::array<std::uint8_t, 16> digest{};
  unsigned int n = 0;
  if (EVP_Digest(data, length, digest.data(), &n, EVP_md5(), nullptr) != 1 || n != digest.size()) {
    throw std::runtime_error("MD5 unavailable");
  }
  return digest;
}

std::string Md5Hex(const void* data, std::size_t length) {
  const auto d = Md5Digest(data, length);
  std::string out;
  out.reserve(32);
  for (auto b : d) {
    out.push_back(kLowerHex[b >> 4]);
    out.push_back(kLowerHex[b & 15]);
  }
  return out;
}

std::string Base64Encode(std::string_view text) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto in = UpToNul(text);
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = in.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string UrlEncode(std::string_view text) {
  const auto in = UpToNul(text);
  std::string out;
  out.reserve(in.size() * 3);
  for (unsigned char c : in) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kLowerHex[c >> 4]);
      out.push_back(kLowerHex[c & 15]);
    }
  }
  return out;
}

std::string HexUpper(const std::uint8_t* data, std::size_t length) {
  std::string out;
  out.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    out.push_back(kUpperHex[data[i] >> 4]);
    out.push_back(kUpperHex[data[i] & 15]);
  }
  return out;
}

}  // namespace vantrel
