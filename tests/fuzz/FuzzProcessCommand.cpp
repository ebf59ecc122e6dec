// Feeds the dispatcher one message with an arbitrary header and payload.
// Input: Command, Size and HeaderSize as three little-endian 32-bit numbers,
// then the payload bytes.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"

namespace {

std::uint32_t TakeLittleEndian32(const std::uint8_t* ASource) {
  return static_cast<std::uint32_t>(ASource[0]) | static_cast<std::uint32_t>(ASource[1]) << 8 |
         static_cast<std::uint32_t>(ASource[2]) << 16 | static_cast<std::uint32_t>(ASource[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  static tavrel::fuzz::TDecodeProbe Probe;
  if (ASize < 12) return 0;
  tavrel::TTavrelClientPacketHeader Header;
  Header.Magic = tavrel::cTavrelClientPacketMagic;
  Header.Command = TakeLittleEndian32(AData);
  Header.Size = TakeLittleEndian32(AData + 4);
  Header.HeaderSize = TakeLittleEndian32(AData + 8);
  const tavrel::TPayload Payload(AData + 12, AData + ASize);
  Probe.DecodeTwice(Header, Payload);
  return 0;
}
