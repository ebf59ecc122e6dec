/*
 * Checks the wire encoding helpers from TavrelClientTypes.h against byte tables written out by
 * hand. Headers leave through HeaderToNetworkByteOrder and then HeaderToBlock, and come back
 * through HeaderFromBlock and then HeaderToHostByteOrder, so both directions are tested on one
 * table. Payload values are written and read at an offset inside a TPayload filled with 0xAA, so a
 * setter that touches a neighbouring byte shows up. Every read or write that reaches past the
 * payload must throw ERangeError and leave the payload as it was.
 */
#include "TavrelClientTypes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "Exception.h"

namespace tavrel {
namespace {

TEST(TavrelClientTypesTest, HeaderBlockIsLittleEndianOnTheWire) {
  // Each 32-bit field goes on the wire low byte first: the 20 becomes 14 00 00 00 in the third
  // word, and the 4 becomes 04 00 00 00 in the fourth.
  const TTavrelClientPacketHeader Header{cTavrelClientPacketMagic, 1006, 20, 4};
  const TAESDataBlock Expected{0x99, 0x06, 0x76, 0x01, 0xEE, 0x03, 0x00, 0x00,
                               0x14, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00};
  EXPECT_EQ(HeaderToBlock(HeaderToNetworkByteOrder(Header)), Expected);
  EXPECT_EQ(HeaderToHostByteOrder(HeaderFromBlock(Expected)), Header);

  // A header written big-endian no longer carries the magic.
  const TAESDataBlock BigEndian{0x01, 0x76, 0x06, 0x99};
  EXPECT_NE(HeaderFromBlock(BigEndian).Magic, cTavrelClientPacketMagic);
  // Size is the third word. A top byte of 0x80 at index 11 reads as 0x80000000, an unsigned value
  // with nothing taken as a sign.
  EXPECT_EQ(HeaderFromBlock(TAESDataBlock{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}).Size, 0x80000000u);
}

TEST(TavrelClientTypesTest, IntegersAreBigEndian) {
  struct Case {
    std::int32_t Value;
    TPayload Bytes;
  } Cases[] = {
      {6, {0x00, 0x00, 0x00, 0x06}},
      {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
      {0x01020304, {0x01, 0x02, 0x03, 0x04}},
      {std::numeric_limits<std::int32_t>::min(), {0x80, 0x00, 0x00, 0x00}},
  };
  for (const auto& C : Cases) {
    // Six bytes with the integer at offset 1 leave one sentinel byte on each side, at index 0 and
    // index 5.
    TPayload Payload(6, 0xAA);
    SetInteger(Payload, 1, C.Value);
    EXPECT_EQ(TPayload(Payload.begin() + 1, Payload.begin() + 5), C.Bytes) << C.Value;
    EXPECT_EQ(Payload[0], 0xAA);
    EXPECT_EQ(Payload[5], 0xAA);
    EXPECT_EQ(GetInteger(Payload, 1), C.Value);
  }
}

TEST(TavrelClientTypesTest, BooleansAreOneOrZeroAndAnyNonZeroReadsTrue) {
  // A boolean takes four bytes and is written as the integer 1 or 0, high byte first.
  TPayload Payload(4, 0xAA);
  SetBoolean(Payload, 0, true);
  EXPECT_EQ(Payload, (TPayload{0, 0, 0, 1}));
  SetBoolean(Payload, 0, false);
  EXPECT_EQ(Payload, (TPayload{0, 0, 0, 0}));

  struct Case {
    TPayload Bytes;
    bool Expected;
  } Cases[] = {
      {{0, 0, 1, 0}, true},
      {{0x80, 0, 0, 0}, true},
      {{0, 0, 0, 0}, false},
  };
  // The read looks at all four bytes, so a lone top bit in the first byte still reads as true.
  for (const auto& C : Cases) EXPECT_EQ(GetBoolean(C.Bytes, 0), C.Expected);
}

TEST(TavrelClientTypesTest, TextsAreUtf16LowByteFirstWithoutTerminator) {
  struct Case {
    std::u16string Text;
    TPayload Bytes;
  } Cases[] = {
      {u"abc", {0x61, 0x00, 0x62, 0x00, 0x63, 0x00}},
      {u"\u20AC\U0001F600", {0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE}},  // surrogates as two units
      {std::u16string(u"a\0b", 3), {0x61, 0x00, 0x00, 0x00, 0x62, 0x00}},
  };
  for (const auto& C : Cases) {
    // The one spare byte sits in front of the text, so the text ends exactly at the payload's end.
    TPayload Payload(C.Bytes.size() + 1, 0xAA);
    SetString(Payload, 1, C.Text);
    EXPECT_EQ(TPayload(Payload.begin() + 1, Payload.end()), C.Bytes);
    EXPECT_EQ(Payload[0], 0xAA);
    EXPECT_EQ(GetString(Payload, 1, static_cast<std::int32_t>(C.Bytes.size())), C.Text);
  }

  // An empty text writes nothing, at the very end of the payload or past it.
  for (const std::size_t Offset : {std::size_t{2}, std::size_t{3}, std::numeric_limits<std::size_t>::max()}) {
    TPayload Payload(2, 0xAA);
    EXPECT_NO_THROW(SetString(Payload, Offset, u"")) << Offset;
    EXPECT_EQ(Payload, TPayload(2, 0xAA)) << Offset;
  }
}

TEST(TavrelClientTypesTest, ReadingTextsByByteCount) {
  const TPayload Payload{0x61, 0x00, 0x62, 0x00, 0x63, 0x00, 0x64};
  struct Case {
    std::int32_t ByteCount;
    std::u16string Expected;
  } Cases[] = {
      {7, u"abc"},  // the odd last byte is not part of the text
      {6, u"abc"},
      {2, u"a"},
      {1, u""},
      {0, u""},
      {-4, u""},
      {std::numeric_limits<std::int32_t>::min(), u""},
  };
  // The byte count is halved and rounded down to whole UTF-16 units, so 7 reads 3 units and 1
  // reads none.
  for (const auto& C : Cases) EXPECT_EQ(GetString(Payload, 0, C.ByteCount), C.Expected) << C.ByteCount;
}

TEST(TavrelClientTypesTest, MessageTypeIsTheLastByteOfItsInteger) {
  const TPayload Payload{0x00, 0x00, 0x01, 0x02};
  // The four bytes read as 0x00000102, which is 258. The uint8_t cast keeps only 0x02, and that
  // value is the enum's.
  const auto Type = static_cast<TPopupMessageType>(static_cast<std::uint8_t>(GetInteger(Payload, 0)));
  EXPECT_EQ(Type, pmtAccceptDecline);
  static_assert(sizeof(TPopupMessageType) == 1 && sizeof(TPopupMessageReactionType) == 1);
  static_assert(pmtJobCode == 5 && pmrUserDetails == 4);
}

TEST(TavrelClientTypesTest, CostCenterRecordIsALittleEndianMemoryImage) {
  TTavrelClientCostcenter Record;
  Record.CostCenterID = 5;
  Record.ShortName[0] = u'A';
  TPayload Payload(cCostCenterRecordSize + 2, 0xAA);
  SetCostCenter(Payload, 1, Record);

  // The id fills bytes 0 to 3. The name follows from byte 4, each unit low byte first, so 'A'
  // gives 41 00.
  TPayload Expected(cCostCenterRecordSize, 0x00);
  Expected[0] = 0x05;
  Expected[4] = 0x41;
  EXPECT_EQ(TPayload(Payload.begin() + 1, Payload.end() - 1), Expected);
  EXPECT_EQ(Payload.front(), 0xAA);
  EXPECT_EQ(Payload.back(), 0xAA);
  EXPECT_EQ(GetCostCenter(Payload, 1), Record);

  // The id is the one little-endian payload integer; the name keeps all 15
  // units as sent, blanks and zero fill included.
  TPayload Received(cCostCenterRecordSize, 0x00);
  Received[0] = 0x2A;
  // The bytes 2A 00 00 80, read little-endian, give 0x8000002A, which is negative as an int32.
  Received[3] = 0x80;
  // The name is two blanks and then 'x' in every unit, except the last unit, which is zeroed on
  // the next line.
  for (std::size_t I = 0; I < cCostCenterShortNameLength; ++I) Received[4 + 2 * I] = I < 2 ? ' ' : 'x';
  Received[4 + 2 * 14] = 0;
  const TTavrelClientCostcenter Decoded = GetCostCenter(Received, 0);
  EXPECT_EQ(Decoded.CostCenterID, static_cast<std::int32_t>(0x8000002A));
  EXPECT_EQ(std::u16string(Decoded.ShortName.begin(), Decoded.ShortName.end()),
            std::u16string(u"  xxxxxxxxxxxx\0", 15));
}

// Every access outside the payload raises ERangeError and changes nothing.
TEST(TavrelClientTypesTest, AccessOutsideThePayloadIsRefused) {
  const TPayload Original{1, 2, 3, 4, 5, 6, 7, 8};
  // Offsets near the largest size_t check that an offset plus a length which wraps around is not
  // taken as in range.
  const std::size_t Huge = std::numeric_limits<std::size_t>::max();
  struct Case {
    const char* Name;
    void (*Access)(TPayload&);
  } Cases[] = {
      {"SetInteger over the end", [](TPayload& P) { SetInteger(P, 5, 1); }},
      {"SetInteger past the end", [](TPayload& P) { SetInteger(P, 9, 1); }},
      {"SetBoolean over the end", [](TPayload& P) { SetBoolean(P, 7, true); }},
      {"SetString over the end", [](TPayload& P) { SetString(P, 4, u"abc"); }},
      {"GetInteger over the end", [](TPayload& P) { GetInteger(P, 5); }},
      {"GetInteger at a wrapping offset", [](TPayload& P) { GetInteger(P, Huge - 1); }},
      {"GetBoolean past the end", [](TPayload& P) { GetBoolean(P, 8); }},
      {"GetString over the end", [](TPayload& P) { GetString(P, 2, 8); }},
      {"GetString with the largest count", [](TPayload& P) {
         GetString(P, 0, std::numeric_limits<std::int32_t>::max());
       }},
      {"GetString at a wrapping offset", [](TPayload& P) { GetString(P, Huge, 2); }},
      {"GetCostCenter on a short payload", [](TPayload& P) { GetCostCenter(P, 0); }},
      {"SetCostCenter on a short payload", [](TPayload& P) { SetCostCenter(P, 0, {}); }},
  };
  for (const auto& C : Cases) {
    // Each case gets a fresh copy, so a write cut short by the throw would still show as a
    // difference.
    TPayload Payload = Original;
    EXPECT_THROW(C.Access(Payload), ERangeError) << C.Name;
    EXPECT_EQ(Payload, Original) << C.Name;
  }

  // The edges themselves are inside.
  TPayload Payload = Original;
  EXPECT_NO_THROW(SetInteger(Payload, 4, 1));
  // From offset 2, six bytes remain. The odd seventh byte of the count is dropped, so three units
  // are read.
  EXPECT_NO_THROW(GetString(Payload, 2, 7));  // reads 6 bytes, up to the end
  // A count of 1 rounds down to zero units, so the offset far past the end is not refused.
  EXPECT_NO_THROW(GetString(Payload, 100, 1));  // reads nothing
}

}  // namespace
}  // namespace tavrel
