/*
 * Builds the client's outgoing requests and decodes the server's incoming messages. Each request
 * packs its fixed integer fields, and any UTF-16 text, into a payload that SendRequest wraps in a
 * packet header and pushes onto the send queue. Incoming messages go through ProcessCommand, which
 * dispatches on the command number to one processor per message kind. Each processor reads its
 * fixed fields and its text or byte runs through a TMessageReader bounded by the message's Size,
 * and only then calls its event handler, if one is set. A field that fails a check throws before
 * any handler runs, so a handler only ever sees a fully decoded message.
 */
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "BusinessServerInterface.h"
#include "Exception.h"

namespace tavrel {

namespace {

// Fixed-part lengths of the requests, which are also their HeaderSize.
constexpr std::uint32_t cOneIntegerHeaderSize = 4;
constexpr std::uint32_t cTwoIntegersHeaderSize = 8;
// Job id, data length, password length and cancel flag, four 4-byte fields, come before the two
// texts.
constexpr std::uint32_t cUserDetailsHeaderSize = 16;

// 1009 carries its document name at this offset, whatever its HeaderSize says.
constexpr std::uint64_t cUserDetailsRequiredTextOffset = 8;

// Each id in a job list is one 4-byte integer record.
constexpr std::uint64_t cJobIDSize = 4;

// Reads the fields of one server message without ever leaving its first Size
// bytes. Everything in it comes from the server, so every offset, length and
// count is checked before use; offsets and ends are 64-bit, so no sum of a
// HeaderSize and lengths can wrap. A violation raises ERangeError, which drops
// the message whole.
class TMessageReader {
public:
  // The limit is the smaller of Size and the bytes held: Size 20 with 32 bytes held gives 20, and
  // Size 40 with 32 held gives 32. A Size of 0 also gives 0, so even Integer(0) then fails.
  TMessageReader(std::uint32_t ACommand, std::uint32_t ASize, const TPayload& AData)
      : FCommand(ACommand),
        FData(AData),
        // A Size with its top bit set means no payload; the payload handed
        // over may hold fill beyond Size, which is never read.
        FLimit(static_cast<std::int32_t>(ASize) > 0 ? std::min<std::uint64_t>(ASize, AData.size()) : 0) {}

  // A 4-byte field must end within the limit: with a limit of 8, offset 4 passes and offset 5
  // fails.
  std::int32_t Integer(std::uint64_t AOffset) const {
    Require(AOffset, 4);
    return GetInteger(FData, static_cast<std::size_t>(AOffset));
  }

  // Reads a 4-byte field, bounded the same way as an integer.
  bool Boolean(std::uint64_t AOffset) const {
    Require(AOffset, 4);
    return GetBoolean(FData, static_cast<std::size_t>(AOffset));
  }

  // A byte length or an element count: never negative.
  std::int32_t Length(std::uint64_t AOffset) const {
    const std::int32_t Value = Integer(AOffset);
    // Rejecting negatives here matters because callers cast the length to 64 bits for Require,
    // where -1 would turn into a huge count.
    if (Value < 0)
      Fail("negative length or count " + std::to_string(Value) + " at offset " + std::to_string(AOffset));
    return Value;
  }

  // The text of ALength bytes at APos (an odd last byte is not part of it);
  // APos moves on by the whole length.
  std::u16string Text(std::uint64_t& APos, std::int32_t ALength) const {
    // The whole length must fit, odd byte included, even though only the even part becomes text.
    Require(APos, static_cast<std::uint64_t>(ALength));
    std::u16string Result = GetString(FData, static_cast<std::size_t>(APos), ALength);
    APos += static_cast<std::uint64_t>(ALength);
    return Result;
  }

  // A copy of the ALength bytes at APos; APos moves on by ALength.
  std::vector<std::uint8_t> Bytes(std::uint64_t& APos, std::int32_t ALength) const {
    Require(APos, static_cast<std::uint64_t>(ALength));
    // Require has already kept APos + ALength within the limit, and the limit within the payload,
    // so both iterators stay inside the vector.
    const auto First = FData.begin() + static_cast<std::ptrdiff_t>(APos);
    std::vector<std::uint8_t> Result(First, First + ALength);
    APos += static_cast<std::uint64_t>(ALength);
    return Result;
  }

  // The ALength bytes at APos, in place; APos moves on by ALength.
  std::span<const std::uint8_t> View(std::uint64_t& APos, std::int32_t ALength) const {
    Require(APos, static_cast<std::uint64_t>(ALength));
    // The span borrows the caller's payload and is valid only while that payload lives.
    const std::span<const std::uint8_t> Result(FData.data() + APos, static_cast<std::size_t>(ALength));
    APos += static_cast<std::uint64_t>(ALength);
    return Result;
  }

  // ACount records of ARecordSize bytes from AStart must all lie within Size.
  void RequireRecords(std::uint64_t AStart, std::int32_t ACount, std::uint64_t ARecordSize) const {
    // A count of at most 2^31 - 1 times a small record size cannot overflow 64 bits. Example: 3
    // job ids from offset 4 need 12 bytes, so the limit must be at least 16.
    Require(AStart, static_cast<std::uint64_t>(ACount) * ARecordSize);
  }

private:
  void Require(std::uint64_t AOffset, std::uint64_t ACount) const {
    // Testing AOffset against the limit first keeps FLimit - AOffset from wrapping. With a limit
    // of 10, offset 8 with 4 bytes fails because 2 < 4, and offset 12 fails the first test.
    if (AOffset > FLimit || FLimit - AOffset < ACount)
      Fail(std::to_string(ACount) + " bytes at offset " + std::to_string(AOffset) + " reach beyond its size of " +
           std::to_string(FLimit));
  }

  [[noreturn]] void Fail(const std::string& AReason) const {
    // The text names the command number, so a log shows which message kind was dropped.
    throw ERangeError("Server message " + std::to_string(FCommand) + " dropped: " + AReason);
  }

  const std::uint32_t FCommand;
  const TPayload& FData;
  const std::uint64_t FLimit;
};

// Writes the values in list order, four bytes each: {7, 2} gives 8 bytes, with 7 at offset 0 and 2
// at offset 4.
TPayload IntegersPayload(std::initializer_list<std::int32_t> AValues) {
  TPayload Payload(4 * AValues.size());
  std::size_t Offset = 0;
  for (const std::int32_t Value : AValues) {
    SetInteger(Payload, Offset, Value);
    Offset += 4;
  }
  return Payload;
}

}  // namespace

// The header's Size is the payload's byte count; AHeaderSize tells the server where the fixed part
// ends.
void TBusinessServerInterface::SendRequest(std::uint32_t ACommand, std::uint32_t AHeaderSize, TPayload APayload) {
  auto Command = std::make_unique<TTavrelClientCommand>();
  Command->SetCommandHeader(
      {cTavrelClientPacketMagic, ACommand, static_cast<std::uint32_t>(APayload.size()), AHeaderSize});
  Command->SetData(std::move(APayload));
  // A request that a full send queue refuses is logged and dropped there.
  PushCommand(std::move(Command));
}

void TBusinessServerInterface::SendPrintJobMessageReaction(std::int32_t APrintJobID,
                                                           TPopupMessageReactionType AReactionType) {
  // The reaction goes out as its plain integer value.
  SendRequest(cmdPrintJobMessageReaction, cTwoIntegersHeaderSize,
              IntegersPayload({APrintJobID, static_cast<std::int32_t>(AReactionType)}));
}

void TBusinessServerInterface::GetPrintJobDetails(std::int32_t APrintJobID) {
  SendRequest(cmdGetPrintJobDetails, cOneIntegerHeaderSize, IntegersPayload({APrintJobID}));
}

// Requests without arguments send a HeaderSize of 0 and an empty payload.
void TBusinessServerInterface::GetCostCenters() { SendRequest(cmdGetCostCenters, 0, {}); }

void TBusinessServerInterface::SetPrintJobDetails(std::int32_t APrintJobID, std::int32_t ACostcenterID) {
  SendRequest(cmdSetPrintJobDetails, cTwoIntegersHeaderSize, IntegersPayload({APrintJobID, ACostcenterID}));
}

void TBusinessServerInterface::GetPrintJobList() { SendRequest(cmdGetPrintJobList, 0, {}); }

void TBusinessServerInterface::GetCustomization() { SendRequest(cmdGetCustomization, 0, {}); }

void TBusinessServerInterface::GetPrintJobPreview(std::int32_t APrintJobID) {
  SendRequest(cmdGetPrintJobPreview, cOneIntegerHeaderSize, IntegersPayload({APrintJobID}));
}

void TBusinessServerInterface::SetUserDetails(std::int32_t APrintJobID, const std::u16string& ATagData,
                                              const std::u16string& ATagPassword, bool ACancel) {
  // Lengths are in bytes, two per UTF-16 unit. For tag data "AB" and password "xyz" they are 4 and
  // 6, the payload is 26 bytes, and the password starts at offset 20.
  const std::size_t DataLength = 2 * ATagData.size();
  const std::size_t PasswordLength = 2 * ATagPassword.size();
  TPayload Payload(cUserDetailsHeaderSize + DataLength + PasswordLength);
  SetInteger(Payload, 0, APrintJobID);
  SetInteger(Payload, 4, static_cast<std::int32_t>(DataLength));
  SetInteger(Payload, 8, static_cast<std::int32_t>(PasswordLength));
  // The cancel flag takes the fourth fixed field.
  SetBoolean(Payload, 12, ACancel);
  SetString(Payload, cUserDetailsHeaderSize, ATagData);
  SetString(Payload, cUserDetailsHeaderSize + DataLength, ATagPassword);
  SendRequest(cmdSetUserDetails, cUserDetailsHeaderSize, std::move(Payload));
}

void TBusinessServerInterface::DeletePrintJob(std::int32_t APrintJobID) {
  SendRequest(cmdDeletePrintJob, cOneIntegerHeaderSize, IntegersPayload({APrintJobID}));
}

void TBusinessServerInterface::GetCustomerInfo() { SendRequest(cmdGetCustomerInfo, 0, {}); }

// ERangeError thrown by a processor is not caught here; it passes to this method's caller.
void TBusinessServerInterface::ProcessCommand(const TTavrelClientPacketHeader& AHeader, const TPayload& Data) {
  const std::uint32_t HeaderSize = AHeader.HeaderSize;
  const std::uint32_t Size = AHeader.Size;
  switch (AHeader.Command) {
    case cmdSimplePopup: ProcessSimplePopupCommand(HeaderSize, Size, Data); break;
    case cmdPrintJobMessageAction: ProcessPrintJobMessageAction(HeaderSize, Size, Data); break;
    case cmdPrintJobDetails: ProcessPrintJobDetails(HeaderSize, Size, Data); break;
    case cmdCostCenterList: ProcessCostcenterList(HeaderSize, Size, Data); break;
    case cmdPrintJobDetailsRequired: ProcessPrintJobDetailsRequired(HeaderSize, Size, Data); break;
    case cmdPrintJobList: ProcessPrintJobList(HeaderSize, Size, Data); break;
    case cmdCustomization: ProcessCustomization(HeaderSize, Size, Data); break;
    case cmdPreview: ProcessPreview(HeaderSize, Size, Data); break;
    case cmdUserDetailsRequired: ProcessUserDetailsRequired(HeaderSize, Size, Data); break;
    case cmdJobCode: ProcessJobCode(HeaderSize, Size, Data); break;
    case cmdCustomerInfo: ProcessCustomerInfo(HeaderSize, Size, Data); break;
    // Dispatch is on the command number alone; each processor gets the header's Size and
    // HeaderSize to bound and place its reads.
    default: break;  // 1010 and numbers the client does not know: ignored, without a log line
  }
}

void TBusinessServerInterface::ProcessSimplePopupCommand(std::uint32_t AHeaderSize, std::uint32_t ASize,
                                                         const TPayload& Data) {
  const TMessageReader Reader(cmdSimplePopup, ASize, Data);
  const std::int32_t MessageLength = Reader.Length(0);
  // The text starts at HeaderSize, not right after the length field, so the server decides the
  // gap.
  std::uint64_t Pos = AHeaderSize;
  std::u16string Message = Reader.Text(Pos, MessageLength);
  if (FOnSimplePopup) FOnSimplePopup(std::move(Message));
}

void TBusinessServerInterface::ProcessPrintJobMessageAction(std::uint32_t AHeaderSize, std::uint32_t ASize,
                                                            const TPayload& Data) {
  const TMessageReader Reader(cmdPrintJobMessageAction, ASize, Data);
  const std::int32_t PrintJobID = Reader.Integer(0);
  // Only the low byte counts; a value outside the known kinds passes unchanged.
  const auto MessageType = static_cast<TPopupMessageType>(Reader.Integer(4) & 0xFF);
  // The length comes after the job id and the message type, at offset 8.
  const std::int32_t MessageLength = Reader.Length(8);
  std::uint64_t Pos = AHeaderSize;
  const std::u16string PopupMessage = Reader.Text(Pos, MessageLength);
  if (FOnPrintJobMessageAction) FOnPrintJobMessageAction(PrintJobID, PopupMessage, MessageType);
}

void TBusinessServerInterface::ProcessPrintJobDetails(std::uint32_t AHeaderSize, std::uint32_t ASize,
                                                      const TPayload& Data) {
  const TMessageReader Reader(cmdPrintJobDetails, ASize, Data);
  const std::int32_t PrintJobID = Reader.Integer(0);
  const std::int32_t CostCenterID = Reader.Integer(4);
  std::int32_t Lengths[6];
  // Six byte lengths sit at offsets 8 through 28, and the six texts follow one another from
  // HeaderSize in that same order.
  for (int I = 0; I < 6; ++I) Lengths[I] = Reader.Length(8 + 4 * static_cast<std::uint64_t>(I));
  std::uint64_t Pos = AHeaderSize;
  const std::u16string DocumentName = Reader.Text(Pos, Lengths[0]);
  const std::u16string PrinterName = Reader.Text(Pos, Lengths[1]);
  const std::u16string Status = Reader.Text(Pos, Lengths[2]);
  const std::u16string Submitted = Reader.Text(Pos, Lengths[3]);
  const std::u16string Price = Reader.Text(Pos, Lengths[4]);
  const std::u16string PaperItems = Reader.Text(Pos, Lengths[5]);
  if (FOnPrintJobDetails)
    FOnPrintJobDetails(PrintJobID, CostCenterID, DocumentName, PrinterName, Status, Submitted, Price, PaperItems);
}

void TBusinessServerInterface::ProcessCostcenterList(std::uint32_t AHeaderSize, std::uint32_t ASize,
                                                     const TPayload& Data) {
  const TMessageReader Reader(cmdCostCenterList, ASize, Data);
  const std::int32_t Count = Reader.Length(0);
  // The records are checked before reserve, so a huge count from the server is refused before
  // anything is allocated.
  Reader.RequireRecords(AHeaderSize, Count, cCostCenterRecordSize);
  TTavrelClientCostCenters Costcenters;
  Costcenters.reserve(static_cast<std::size_t>(Count));
  for (std::int32_t I = 0; I < Count; ++I)
    Costcenters.push_back(GetCostCenter(Data, AHeaderSize + static_cast<std::size_t>(I) * cCostCenterRecordSize));
  if (FOnCostCenterList) FOnCostCenterList(Costcenters);
}

// Only the job id at offset 0 is read, so HeaderSize plays no part.
void TBusinessServerInterface::ProcessPrintJobDetailsRequired(std::uint32_t /*AHeaderSize*/, std::uint32_t ASize,
                                                              const TPayload& Data) {
  const TMessageReader Reader(cmdPrintJobDetailsRequired, ASize, Data);
  const std::int32_t PrintJobID = Reader.Integer(0);
  if (FOnPrintJobDetailsRequired) FOnPrintJobDetailsRequired(PrintJobID);
}

void TBusinessServerInterface::ProcessPrintJobList(std::uint32_t AHeaderSize, std::uint32_t ASize,
                                                   const TPayload& Data) {
  const TMessageReader Reader(cmdPrintJobList, ASize, Data);
  const std::int32_t Count = Reader.Length(0);
  // As with cost centers, the ids are checked before reserve. Example: Count 2 with HeaderSize 4
  // puts the ids at offsets 4 and 8 and needs a limit of 12.
  Reader.RequireRecords(AHeaderSize, Count, cJobIDSize);
  TTavrelClientJobIDList PrintJobIDs;
  PrintJobIDs.reserve(static_cast<std::size_t>(Count));
  for (std::int32_t I = 0; I < Count; ++I)
    PrintJobIDs.push_back(GetInteger(Data, AHeaderSize + static_cast<std::size_t>(I) * cJobIDSize));
  if (FOnPrintJobList) FOnPrintJobList(PrintJobIDs);
}

void TBusinessServerInterface::ProcessCustomization(std::uint32_t AHeaderSize, std::uint32_t ASize,
                                                    const TPayload& Data) {
  const TMessageReader Reader(cmdCustomization, ASize, Data);
  const std::int32_t LinkTextLength = Reader.Length(0);
  const std::int32_t LinkURLLength = Reader.Length(4);
  const std::int32_t LogoLength = Reader.Length(8);
  const std::int32_t CustomTextLength = Reader.Length(12);
  // The two flags follow the four lengths. The variable part runs link text, link URL, logo bytes,
  // then custom text.
  const bool AlwaysShowDetails = Reader.Boolean(16);
  const bool ShowBalance = Reader.Boolean(20);
  std::uint64_t Pos = AHeaderSize;
  const std::u16string LinkText = Reader.Text(Pos, LinkTextLength);
  const std::u16string LinkURL = Reader.Text(Pos, LinkURLLength);
  // The stream is this message's own copy and goes away when the event returns.
  const std::vector<std::uint8_t> LogoStream = Reader.Bytes(Pos, LogoLength);
  const std::u16string CustomText = Reader.Text(Pos, CustomTextLength);
  if (FOnCustomization) FOnCustomization(LinkText, LinkURL, CustomText, LogoStream, AlwaysShowDetails, ShowBalance);
}

void TBusinessServerInterface::ProcessPreview(std::uint32_t AHeaderSize, std::uint32_t ASize, const TPayload& Data) {
  const TMessageReader Reader(cmdPreview, ASize, Data);
  // The picture length is at offset 0, and the stream starts at HeaderSize without being copied.
  const std::int32_t PictureLength = Reader.Length(0);
  std::uint64_t Pos = AHeaderSize;
  // The stream lies in the message, which lives until the event returns.
  const std::span<const std::uint8_t> PreviewStream = Reader.View(Pos, PictureLength);
  if (FOnPreview) FOnPreview(PreviewStream);
}

void TBusinessServerInterface::ProcessUserDetailsRequired(std::uint32_t /*AHeaderSize*/, std::uint32_t ASize,
                                                          const TPayload& Data) {
  const TMessageReader Reader(cmdUserDetailsRequired, ASize, Data);
  const std::int32_t PrintJobID = Reader.Integer(0);
  const std::int32_t NameLength = Reader.Length(4);
  // The name length sits at offset 4, so the name follows the two fixed fields directly.
  std::uint64_t Pos = cUserDetailsRequiredTextOffset;
  const std::u16string DocumentName = Reader.Text(Pos, NameLength);
  if (FOnUserDetailsRequired) FOnUserDetailsRequired(PrintJobID, DocumentName);
}

void TBusinessServerInterface::ProcessJobCode(std::uint32_t AHeaderSize, std::uint32_t ASize, const TPayload& Data) {
  const TMessageReader Reader(cmdJobCode, ASize, Data);
  const std::int32_t PrintJobID = Reader.Integer(0);
  const std::int32_t NameLength = Reader.Length(4);
  const std::int32_t JobCodeLength = Reader.Length(8);
  // The page count is not a length, so it is read unchecked and may be negative.
  const std::int32_t NumberOfPages = Reader.Integer(12);
  const std::int32_t PriceLength = Reader.Length(16);
  std::uint64_t Pos = AHeaderSize;
  const std::u16string DocumentName = Reader.Text(Pos, NameLength);
  const std::u16string JobCode = Reader.Text(Pos, JobCodeLength);
  const std::u16string Price = Reader.Text(Pos, PriceLength);
  if (FOnJobCode) FOnJobCode(PrintJobID, DocumentName, JobCode, Price, NumberOfPages);
}

void TBusinessServerInterface::ProcessCustomerInfo(std::uint32_t AHeaderSize, std::uint32_t ASize,
                                                   const TPayload& Data) {
  const TMessageReader Reader(cmdCustomerInfo, ASize, Data);
  const std::int32_t CustomerID = Reader.Integer(0);
  const std::int32_t PersonalBalanceLength = Reader.Length(4);
  const std::int32_t BudgetBalanceLength = Reader.Length(8);
  const std::int32_t LanguageCodeLength = Reader.Length(12);
  // The default cost center id at offset 16 is read as a plain integer. The three texts follow
  // from HeaderSize in the order of their length fields.
  const std::int32_t DefaultCostCenterID = Reader.Integer(16);
  std::uint64_t Pos = AHeaderSize;
  const std::u16string PersonalBalance = Reader.Text(Pos, PersonalBalanceLength);
  const std::u16string BudgetBalance = Reader.Text(Pos, BudgetBalanceLength);
  const std::u16string LanguageCode = Reader.Text(Pos, LanguageCodeLength);
  if (FOnCustomerInfo) FOnCustomerInfo(CustomerID, DefaultCostCenterID, PersonalBalance, BudgetBalance, LanguageCode);
}

}  // namespace tavrel
