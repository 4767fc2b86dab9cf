// What the tests and the fuzz targets put in memory before a call, so that a
// value the call stores can be told from one it left alone: an errno no
// operation stores, and canaries no call stores by chance.
#ifndef CHARMAP_TESTS_SUPPORT_SENTINELS_H
#define CHARMAP_TESTS_SUPPORT_SENTINELS_H

namespace charmap {

constexpr int kErrnoSentinel = 12345;
// Bytes of output arrays and buffers, as bytes and as the char they are stored as.
constexpr unsigned char kCanaryByte = 0xCC;
constexpr char kCanaryChar = static_cast<char>(kCanaryByte);
// Wide elements, and the push-back cell of the byte-source decoder.
constexpr wchar_t kWideCanary = 0x5A5A5A5A;
constexpr int kPushbackCanary = 0x5A5A5A5A;
// A decoder's unit of each width: kWideCanary cut to the width of a wide
// unit (wchar_t, char32_t, char16_t), kCanaryByte for a byte (char8_t).
template <typename Unit>
constexpr Unit kUnitCanary =
    sizeof(Unit) == 1 ? static_cast<Unit>(kCanaryByte) : static_cast<Unit>(kWideCanary);

}  // namespace charmap

#endif
