// Feeds the receive side's framing and then the dispatcher from a byte
// buffer, as the receive and consumer threads do with the decrypted blocks of
// a connection: header block, Size, payload blocks, message after message.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  static tavrel::fuzz::TDecodeProbe Probe;
  std::size_t Position = 0;
  // Like the socket: a stream that ends raises the closed-connection error.
  const tavrel::TMessageBlockSource NextBlocks = [&](std::uint8_t* ABlocks, std::size_t ACount, bool) {
    if ((ASize - Position) / 16 < ACount) throw tavrel::ETcpConnectionClosed("end of input");
    std::copy_n(AData + Position, 16 * ACount, ABlocks);
    Position += 16 * ACount;
  };

  for (;;) {
    tavrel::TTavrelClientPacketHeader Header;
    tavrel::TPayload Payload;
    try {
      if (tavrel::ReadMessageFrame(NextBlocks, Header, Payload) != tavrel::mfrOk) return 0;  // connection dropped
    } catch (const tavrel::ETcpConnectionClosed&) {
      return 0;
    }
    const auto Size = static_cast<std::int32_t>(Header.Size);
    const std::size_t Expected = Size > 0 ? (static_cast<std::size_t>(Size) + 15) / 16 * 16 : 0;
    if (Payload.size() != Expected) tavrel::fuzz::Fail("payload of the wrong length for its Size");
    Probe.DecodeTwice(Header, Payload);
  }
}
