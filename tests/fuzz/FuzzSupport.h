#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "BusinessServerInterface.h"
#include "Exception.h"

namespace tavrel {

// Reaches the dispatcher, which the program reaches only through the
// consumer thread.
class TBusinessServerInterfaceTestAccess {
public:
  static void ProcessCommand(TBusinessServerInterface& AInterface, const TTavrelClientPacketHeader& AHeader,
                             const TPayload& AData) {
    AInterface.ProcessCommand(AHeader, AData);
  }
};

namespace fuzz {

// Stops the run with a crash, so that libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* AWhy) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", AWhy);
  std::abort();
}

// One interface with every data event wired to a recorder that touches every
// byte it is given (so the sanitizers see any bad memory) and writes what it
// got into Trace, for comparing two decodes.
class TDecodeProbe {
public:
  TDecodeProbe() {
    FInterface.SetOnSimplePopup([this](std::u16string AMessage) { Put("1001"); Put(AMessage); });
    FInterface.SetOnPrintJobMessageAction(
        [this](std::int32_t PrintJobID, const std::u16string& PopupMessage, TPopupMessageType MessageType) {
          Put("1002"); Put(PrintJobID); Put(PopupMessage); Put(MessageType);
        });
    FInterface.SetOnPrintJobDetails([this](std::int32_t PrintJobID, std::int32_t CostCenterID,
                                           const std::u16string& DocumentName, const std::u16string& PrinterName,
                                           const std::u16string& Status, const std::u16string& Submitted,
                                           const std::u16string& Price, const std::u16string& PaperItems) {
      Put("1003"); Put(PrintJobID); Put(CostCenterID); Put(DocumentName); Put(PrinterName); Put(Status);
      Put(Submitted); Put(Price); Put(PaperItems);
    });
    FInterface.SetOnCostCenterList([this](const TTavrelClientCostCenters& Costcenters) {
      Put("1004"); Put(static_cast<std::int32_t>(Costcenters.size()));
      for (const auto& Item : Costcenters) {
        Put(Item.CostCenterID);
        Put(std::u16string(Item.ShortName.begin(), Item.ShortName.end()));
      }
    });
    FInterface.SetOnPrintJobDetailsRequired([this](std::int32_t PrintJobID) { Put("1005"); Put(PrintJobID); });
    FInterface.SetOnPrintJobList([this](const TTavrelClientJobIDList& PrintJobIDs) {
      Put("1006"); Put(static_cast<std::int32_t>(PrintJobIDs.size()));
      for (const auto Id : PrintJobIDs) Put(Id);
    });
    FInterface.SetOnCustomization([this](const std::u16string& ALinkText, const std::u16string& ALinkURL,
                                         const std::u16string& ACustomText,
                                         const std::vector<std::uint8_t>& ALogoStream, bool AlwaysShowDetails,
                                         bool ShowBalance) {
      Put("1007"); Put(ALinkText); Put(ALinkURL); Put(ACustomText); Put(ALogoStream); Put(AlwaysShowDetails);
      Put(ShowBalance);
    });
    FInterface.SetOnPreview([this](std::span<const std::uint8_t> APreviewStream) {
      Put("1008"); Put(APreviewStream);
    });
    FInterface.SetOnUserDetailsRequired([this](std::int32_t PrintJobID, const std::u16string& DocumentName) {
      Put("1009"); Put(PrintJobID); Put(DocumentName);
    });
    FInterface.SetOnJobCode([this](std::int32_t PrintJobID, const std::u16string& DocumentName,
                                   const std::u16string& JobCode, const std::u16string& Price,
                                   std::int32_t NumberOfPages) {
      Put("1011"); Put(PrintJobID); Put(DocumentName); Put(JobCode); Put(Price); Put(NumberOfPages);
    });
    FInterface.SetOnCustomerInfo([this](std::int32_t CustomerID, std::int32_t ADefaultCostCenterID,
                                        const std::u16string& PersonalBalance, const std::u16string& BudgetBalance,
                                        const std::u16string& LanguageCode) {
      Put("1012"); Put(CustomerID); Put(ADefaultCostCenterID); Put(PersonalBalance); Put(BudgetBalance);
      Put(LanguageCode);
    });
  }

  // Decodes one message; the trace of its event, "dropped" when it broke its
  // bound, or nothing when it fired no event.
  std::string Decode(const TTavrelClientPacketHeader& AHeader, const TPayload& AData) {
    FTrace.clear();
    try {
      TBusinessServerInterfaceTestAccess::ProcessCommand(FInterface, AHeader, AData);
    } catch (const ERangeError& E) {
      // The decoder's own bound must catch every bad message; a range error
      // of the codec below it means a check is missing.
      if (std::strncmp(E.what(), "Server message ", 15) != 0) Fail(E.what());
      if (!FTrace.empty()) Fail("an event fired for a dropped message");
      return "dropped";
    }
    return FTrace;
  }

  // Decodes the message, then again with every byte beyond Size changed:
  // the two must agree, since nothing past Size may be read.
  void DecodeTwice(const TTavrelClientPacketHeader& AHeader, const TPayload& AData) {
    const std::string First = Decode(AHeader, AData);
    const auto Size = static_cast<std::int32_t>(AHeader.Size);
    const std::size_t Limit = Size > 0 ? static_cast<std::size_t>(Size) : 0;
    if (Limit >= AData.size()) return;
    TPayload Changed = AData;
    for (std::size_t I = Limit; I < Changed.size(); ++I) Changed[I] ^= 0x5A;
    if (Decode(AHeader, Changed) != First) Fail("bytes beyond Size changed the decoded message");
  }

private:
  void Put(const char* AText) { FTrace += AText; }
  void Put(std::int32_t AValue) { FTrace += '|' + std::to_string(AValue); }
  void Put(const std::u16string& AText) {
    FTrace += '|';
    for (const char16_t Unit : AText) FTrace += std::to_string(Unit) + ',';
  }
  void Put(std::span<const std::uint8_t> ABytes) {
    FTrace += '|';
    for (const std::uint8_t Byte : ABytes) FTrace += std::to_string(Byte) + ',';
  }

  TBusinessServerInterface FInterface;
  std::string FTrace;
};

}  // namespace fuzz
}  // namespace tavrel
