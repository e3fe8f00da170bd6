/*
 * Encodes bytes and text for the wire: an MD5 digest and its lower-case hex form, base64,
 * percent-encoding, upper-case hex, and ASCII case folding and prefix matching. Md5Digest feeds
 * whole 64-byte blocks to Md5Block, which folds each into a four-word state, then pads the tail
 * itself. Base64Encode and UrlEncode cut their input at the first zero byte through UpToNul; the
 * digest and hex helpers take an explicit length and do not.
 */
#include "core/text_codec.hpp"

#include <cctype>
#include <cstring>

namespace vantrel {

namespace {
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// Returns the text before the first zero byte, or all of it when there is none; an empty view
// stays empty.
std::string_view UpToNul(std::string_view s) {
  const auto z = s.find('\0');
  return z == std::string_view::npos ? s : s.substr(0, z);
}
}  // namespace

namespace {

// MD5 as RFC 1321 describes it. Our own few lines instead of a crypto
// library: loading one costs a headless run megabytes of resident memory for
// a digest of a few short texts.
constexpr std::uint32_t kMd5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kMd5Shift[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

// Reads the 64-byte block as sixteen little-endian words, then runs 64 steps, sixteen per round,
// each round with its own mixing function and word order g; the results are added onto state, so
// calls chain block after block.
void Md5Block(std::uint32_t state[4], const std::uint8_t* block) {
  std::uint32_t m[16];
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint8_t* w = block + 4 * i;
    m[i] = static_cast<std::uint32_t>(w[0]) | static_cast<std::uint32_t>(w[1]) << 8 |
           static_cast<std::uint32_t>(w[2]) << 16 | static_cast<std::uint32_t>(w[3]) << 24;
  }
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    const int round = i / 16;
    if (round == 0) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (round == 1) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (round == 2) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const std::uint32_t sum = a + f + kMd5K[i] + m[g];
    // Every shift in kMd5Shift lies between 4 and 23, so 32 - s never reaches 32 and the rotation
    // never shifts by the full word width.
    const int s = kMd5Shift[round * 4 + i % 4];
    a = d;
    d = c;
    c = b;
    b += (sum << s) | (sum >> (32 - s));
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

std::array<std::uint8_t, 16> Md5Digest(const void* data, std::size_t length) {
  std::uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t at = 0;
  // Whole blocks first: for length 100 this runs once and leaves rest 36. The subtraction cannot
  // wrap because at never passes length.
  for (; length - at >= 64; at += 64) Md5Block(state, bytes + at);
  // The tail, the 0x80 marker, zeros and the bit length fill one or two blocks.
  std::uint8_t tail[128] = {};
  const std::size_t rest = length - at;
  if (rest > 0) std::memcpy(tail, bytes + at, rest);
  tail[rest] = 0x80;
  // The 8-byte bit count must fit after the 0x80 marker: rest 36 leaves room in one block, rest 60
  // does not and takes two.
  const std::size_t tailLength = rest < 56 ? 64 : 128;
  const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8;
  // The bit count goes in low byte first; length 100 gives 800 bits.
  for (int i = 0; i < 8; ++i) tail[tailLength - 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  Md5Block(state, tail);
  if (tailLength == 128) Md5Block(state, tail + 64);
  std::array<std::uint8_t, 16> digest{};
  // Each state word is written low byte first, the order the digest bytes come in.
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<std::uint8_t>(state[i / 4] >> (8 * (i % 4)));
  return digest;
}

std::string Md5Hex(const void* data, std::size_t length) {
  const auto d = Md5Digest(data, length);
  std::string out;
  out.reserve(32);
  for (auto b : d) {
    // High nibble first, so byte 0x0f becomes "0f".
    out.push_back(kLowerHex[b >> 4]);
    out.push_back(kLowerHex[b & 15]);
  }
  return out;
}

std::string Base64Encode(std::string_view text) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto in = UpToNul(text);
  std::string out;
  // Four characters per started group of three bytes: 4 input bytes reserve 8.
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
    // Missing bytes count as zero: "Ma" (rest 2) gives "TWE=", while a single byte gives two
    // characters and "==".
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
    // Only ASCII letters and digits stay; everything else, space and '-' included, is escaped, so
    // a space becomes "%20" and byte 0xC3 becomes "%c3".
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

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps bytes above 0x7F from reaching std::tolower as negative
  // values, which it does not accept.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // An empty prefix matches any text; a prefix longer than the text never matches.
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

}  // namespace vantrel
