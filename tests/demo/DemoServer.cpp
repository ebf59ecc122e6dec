/*
 * Builds the binary messages of the print protocol and plays a scripted server with them for the
 * end-to-end tests. Each builder sizes a payload as a fixed header plus its UTF-16 texts, writes
 * the header fields, then fills the texts back to back through TVariablePart. TDemoServer answers
 * on its own thread: Run waits for each new client message and hands it to Answer. Answer builds
 * the replies under FLock, then sends them and calls the request handler after releasing it. The
 * preview is a PNG assembled here from stored deflate blocks.
 */
#include "DemoServer.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "BusinessServerInterface.h"

namespace tavrel {

namespace {

// Two bytes per UTF-16 code unit, so u"en" gives 4; a character outside the BMP counts as two
// units.
std::uint32_t ByteLength(const std::u16string& AText) {
  return static_cast<std::uint32_t>(AText.size() * 2);
}

// Texts and byte blocks of a message's variable part, back to back.
class TVariablePart {
public:
  // Writes from AStart onward without growing the payload, so the caller must size it for every
  // text and block first.
  explicit TVariablePart(TPayload& APayload, std::size_t AStart) : FPayload(APayload), FOffset(AStart) {}
  void Text(const std::u16string& AText) {
    SetString(FPayload, FOffset, AText);
    // The offset advances by the byte length, keeping each next text right behind the previous
    // one.
    FOffset += AText.size() * 2;
  }
  void Bytes(const std::vector<std::uint8_t>& ABytes) {
    std::copy(ABytes.begin(), ABytes.end(), FPayload.begin() + static_cast<std::ptrdiff_t>(FOffset));
    FOffset += ABytes.size();
  }

private:
  TPayload& FPayload;
  std::size_t FOffset;
};

// The pieces of a PNG file: CRC-32 over each chunk, and zlib data made of
// stored (uncompressed) deflate blocks, which every decoder reads.
std::uint32_t Crc32(const std::uint8_t* AData, std::size_t ACount, std::uint32_t ACrc = 0) {
  // Built once, on the first call; each entry is the reflected CRC-32 remainder of one byte value,
  // so the loop below handles one byte per step.
  static const std::array<std::uint32_t, 256> Table = [] {
    std::array<std::uint32_t, 256> Result{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      Result[n] = c;
    }
    return Result;
  }();
  // The inversion before and after lets a result be passed back as ACrc to continue over more
  // data.
  std::uint32_t c = ACrc ^ 0xFFFFFFFFu;
  for (std::size_t i = 0; i < ACount; ++i) c = Table[(c ^ AData[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void PutBigEndian(std::vector<std::uint8_t>& AOut, std::uint32_t AValue) {
  // Most significant byte first, as PNG stores lengths, sizes and CRCs: 297 becomes 00 00 01 29.
  for (int Shift = 24; Shift >= 0; Shift -= 8) AOut.push_back(static_cast<std::uint8_t>(AValue >> Shift));
}

void PutChunk(std::vector<std::uint8_t>& AOut, const char* AType, const std::vector<std::uint8_t>& AData) {
  PutBigEndian(AOut, static_cast<std::uint32_t>(AData.size()));
  // The CRC covers the four type bytes and the data but not the length field, so it starts after
  // the length.
  const std::size_t Start = AOut.size();
  AOut.insert(AOut.end(), AType, AType + 4);
  AOut.insert(AOut.end(), AData.begin(), AData.end());
  PutBigEndian(AOut, Crc32(AOut.data() + Start, AOut.size() - Start));
}

std::vector<std::uint8_t> StoredZlib(const std::vector<std::uint8_t>& ARaw) {
  // The zlib header pair; read as a 16-bit number it is divisible by 31, as the format checks.
  std::vector<std::uint8_t> Out = {0x78, 0x01};
  std::size_t Offset = 0;
  // A do-while loop, so empty input still yields one final block of length 0, since a stream needs
  // at least one block. A block holds at most 65535 bytes: the 374640 raw bytes of a 297 by 420
  // page make five full blocks and a last one of 46965.
  do {
    const std::size_t Count = std::min<std::size_t>(65535, ARaw.size() - Offset);
    const bool Last = Offset + Count == ARaw.size();
    // The low bit marks the final block; type 00 (stored) and the padding to a byte boundary fill
    // the rest, so the length fields start byte-aligned.
    Out.push_back(Last ? 1 : 0);
    Out.push_back(static_cast<std::uint8_t>(Count));
    Out.push_back(static_cast<std::uint8_t>(Count >> 8));
    // LEN in little-endian order, then its ones' complement NLEN, which decoders check against it.
    Out.push_back(static_cast<std::uint8_t>(~Count));
    Out.push_back(static_cast<std::uint8_t>(~Count >> 8));
    Out.insert(Out.end(), ARaw.begin() + static_cast<std::ptrdiff_t>(Offset),
               ARaw.begin() + static_cast<std::ptrdiff_t>(Offset + Count));
    Offset += Count;
  } while (Offset < ARaw.size());
  // Adler-32 of the uncompressed bytes, stored big-endian after the blocks as zlib requires.
  std::uint32_t A = 1, B = 0;
  for (std::uint8_t Byte : ARaw) {
    A = (A + Byte) % 65521;
    B = (B + A) % 65521;
  }
  PutBigEndian(Out, (B << 16) | A);
  return Out;
}

}  // namespace

TTavrelClientCostcenter MakeCostCenter(std::int32_t AID, std::u16string_view AName) {
  TTavrelClientCostcenter Result;
  Result.CostCenterID = AID;
  // A name longer than ShortName is cut to its size; a shorter one leaves the remaining elements
  // untouched.
  std::copy_n(AName.begin(), std::min(AName.size(), Result.ShortName.size()), Result.ShortName.begin());
  return Result;
}

std::vector<std::uint8_t> MakePagePicture(int AWidth, int AHeight) {
  struct TRgb {
    std::uint8_t R, G, B;
  };
  // The page is drawn pixel by pixel. For a 297 by 420 page, Margin is 24 and the red title bar
  // covers rows 24 to 53 and columns 24 to 272. Text lines start at row 68 with a pitch of 15;
  // each is dark for its first 7 rows, and every third one is 74 pixels shorter.
  const auto PixelAt = [&](int X, int Y) -> TRgb {
    const int Margin = AWidth / 12;
    // The one-pixel grey frame is tested first, so it wins over every other shape.
    if (X == 0 || Y == 0 || X == AWidth - 1 || Y == AHeight - 1) return {151, 151, 151};
    if (Y >= Margin && Y < Margin + AHeight / 14 && X >= Margin && X < AWidth - Margin)
      return {200, 30, 30};
    const int LineTop = Margin + AHeight / 14 + AHeight / 30;
    const int Pitch = std::max(6, AHeight / 28);
    if (Y >= LineTop && Y < AHeight - Margin && X >= Margin) {
      const int Line = (Y - LineTop) / Pitch;
      const int LineEnd = AWidth - Margin - (Line % 3 == 2 ? AWidth / 4 : 0);
      if ((Y - LineTop) % Pitch < Pitch / 2 && X < LineEnd) return {120, 120, 120};
    }
    return {255, 255, 255};
  };
  std::vector<std::uint8_t> Raw;
  // Each scanline is one filter-type byte plus three bytes per pixel.
  Raw.reserve(static_cast<std::size_t>(AHeight) * (1 + 3 * static_cast<std::size_t>(AWidth)));
  for (int Y = 0; Y < AHeight; ++Y) {
    Raw.push_back(0);  // no filter
    for (int X = 0; X < AWidth; ++X) {
      const TRgb P = PixelAt(X, Y);
      Raw.insert(Raw.end(), {P.R, P.G, P.B});
    }
  }
  std::vector<std::uint8_t> Png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> Header;
  PutBigEndian(Header, static_cast<std::uint32_t>(AWidth));
  PutBigEndian(Header, static_cast<std::uint32_t>(AHeight));
  // Bit depth 8, colour type 2 (truecolour), then the default compression and filter methods and
  // no interlace.
  Header.insert(Header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB
  PutChunk(Png, "IHDR", Header);
  PutChunk(Png, "IDAT", StoredZlib(Raw));
  PutChunk(Png, "IEND", {});
  return Png;
}

TDemoScenario TDemoScenario::Sample() {
  TDemoScenario S;
  // Job 102 is the one in cost center 2; the others have 0.
  S.Jobs = {
      {101, 0, u"Quarterly report Q4.docx", u"Floor 2 - Colour", u"waiting", u"12.12.2026 09:14",
       u"1.20 EUR", u"A4 x 12"},
      {102, 2, u"Budget 2027.xlsx", u"Floor 2 - Mono", u"waiting", u"12.12.2026 09:31", u"0.40 EUR",
       u"A4 x 4"},
      {103, 0, u"Team photo.png", u"Floor 1 - Photo", u"waiting", u"12.12.2026 10:02", u"0.90 EUR",
       u"A4 x 1"},
      {104, 0, u"Poster A3 final.pdf", u"Floor 1 - Colour A3", u"waiting", u"12.12.2026 10:05",
       u"3.80 EUR", u"A3 x 1"},
  };
  // The message goes with job 104, the A3 poster.
  S.Messages = {{104, pmtAccceptDecline,
                 u"This poster is printed in colour on A3 and costs 3.80 EUR. Print it?"}};
  S.CostCenters = {MakeCostCenter(1, u"Marketing"), MakeCostCenter(2, u"Sales"),
                   MakeCostCenter(3, u"Research")};
  S.CustomerID = 4711;
  S.DefaultCostCenterID = 1;
  S.PersonalBalance = u"23.40 EUR";
  S.BudgetBalance = u"500.00 EUR";
  S.LanguageCode = u"en";
  S.LinkText = u"Print service";
  S.LinkURL = u"https://print.example.invalid";
  S.CustomText = u"Welcome";
  S.AlwaysShowDetails = false;
  S.ShowBalance = true;
  S.Preview = MakePagePicture(297, 420);
  return S;
}

TServerMessage JobListMessage(const std::vector<std::int32_t>& AIDs) {
  // The count comes at offset 0, then one four-byte id per job: four ids give a 20-byte payload
  // with a 4-byte header.
  TServerMessage M{cmdPrintJobList, TPayload(4 + 4 * AIDs.size()), 4};
  SetInteger(M.Payload, 0, static_cast<std::int32_t>(AIDs.size()));
  for (std::size_t i = 0; i < AIDs.size(); ++i) SetInteger(M.Payload, 4 + 4 * i, AIDs[i]);
  return M;
}

TServerMessage JobDetailsMessage(const TDemoJob& AJob) {
  const std::u16string* Texts[] = {&AJob.DocumentName, &AJob.PrinterName, &AJob.Status,
                                   &AJob.Submitted,    &AJob.Price,       &AJob.PaperItems};
  // A 32-byte header holds the job id, the cost center id, then six text byte lengths at offsets 8
  // to 28. The texts follow in the same order, so "Budget 2027.xlsx" adds 32 bytes.
  std::size_t Size = 32;
  for (const std::u16string* Text : Texts) Size += ByteLength(*Text);
  TServerMessage M{cmdPrintJobDetails, TPayload(Size), 32};
  SetInteger(M.Payload, 0, AJob.PrintJobID);
  SetInteger(M.Payload, 4, AJob.CostCenterID);
  TVariablePart Variable(M.Payload, 32);
  for (std::size_t i = 0; i < 6; ++i) {
    SetInteger(M.Payload, 8 + 4 * i, static_cast<std::int32_t>(ByteLength(*Texts[i])));
    Variable.Text(*Texts[i]);
  }
  return M;
}

TServerMessage CostCenterListMessage(const TTavrelClientCostCenters& ACostCenters) {
  TServerMessage M{cmdCostCenterList, TPayload(4 + cCostCenterRecordSize * ACostCenters.size()), 4};
  SetInteger(M.Payload, 0, static_cast<std::int32_t>(ACostCenters.size()));
  for (std::size_t i = 0; i < ACostCenters.size(); ++i)
    SetCostCenter(M.Payload, 4 + cCostCenterRecordSize * i, ACostCenters[i]);
  return M;
}

TServerMessage CustomerInfoMessage(const TDemoScenario& S) {
  // For the sample scenario the three texts take 18, 20 and 4 bytes, so the payload is 62 bytes.
  TServerMessage M{cmdCustomerInfo,
                   TPayload(20 + ByteLength(S.PersonalBalance) + ByteLength(S.BudgetBalance) +
                            ByteLength(S.LanguageCode)),
                   20};
  SetInteger(M.Payload, 0, S.CustomerID);
  SetInteger(M.Payload, 4, static_cast<std::int32_t>(ByteLength(S.PersonalBalance)));
  SetInteger(M.Payload, 8, static_cast<std::int32_t>(ByteLength(S.BudgetBalance)));
  SetInteger(M.Payload, 12, static_cast<std::int32_t>(ByteLength(S.LanguageCode)));
  SetInteger(M.Payload, 16, S.DefaultCostCenterID);
  TVariablePart Variable(M.Payload, 20);
  Variable.Text(S.PersonalBalance);
  Variable.Text(S.BudgetBalance);
  Variable.Text(S.LanguageCode);
  return M;
}

TServerMessage CustomizationMessage(const TDemoScenario& S) {
  TServerMessage M{cmdCustomization,
                   TPayload(24 + ByteLength(S.LinkText) + ByteLength(S.LinkURL) +
                            ByteLength(S.CustomText)),
                   24};
  SetInteger(M.Payload, 0, static_cast<std::int32_t>(ByteLength(S.LinkText)));
  SetInteger(M.Payload, 4, static_cast<std::int32_t>(ByteLength(S.LinkURL)));
  // The logo length slot is 0, so no logo bytes are written in the variable part.
  SetInteger(M.Payload, 8, 0);  // no logo
  SetInteger(M.Payload, 12, static_cast<std::int32_t>(ByteLength(S.CustomText)));
  // The two flags take the slots at 16 and 20, ending the 24-byte header.
  SetBoolean(M.Payload, 16, S.AlwaysShowDetails);
  SetBoolean(M.Payload, 20, S.ShowBalance);
  TVariablePart Variable(M.Payload, 24);
  Variable.Text(S.LinkText);
  Variable.Text(S.LinkURL);
  Variable.Text(S.CustomText);
  return M;
}

TServerMessage PreviewMessage(const std::vector<std::uint8_t>& APicture) {
  // The picture's byte count, then its bytes unchanged.
  TServerMessage M{cmdPreview, TPayload(4 + APicture.size()), 4};
  SetInteger(M.Payload, 0, static_cast<std::int32_t>(APicture.size()));
  TVariablePart(M.Payload, 4).Bytes(APicture);
  return M;
}

TServerMessage PrintJobMessageActionMessage(const TDemoMessage& AMessage) {
  TServerMessage M{cmdPrintJobMessageAction, TPayload(12 + ByteLength(AMessage.Text)), 12};
  SetInteger(M.Payload, 0, AMessage.PrintJobID);
  SetInteger(M.Payload, 4, AMessage.MessageType);
  SetInteger(M.Payload, 8, static_cast<std::int32_t>(ByteLength(AMessage.Text)));
  TVariablePart(M.Payload, 12).Text(AMessage.Text);
  return M;
}

// The thread starts last, after the job index is built, so Run never works on an unindexed
// scenario.
TDemoServer::TDemoServer(std::uint16_t APort, TDemoScenario AScenario, const std::string& AAddress)
    : FServer(std::make_unique<TTestBusinessServer>(APort, 0, AAddress)), FScenario(std::move(AScenario)) {
  IndexJobs();
  FThread = std::thread([this] { Run(); });
}

TDemoServer::~TDemoServer() {
  // Stop first and join before destroying FServer, since Run uses the server until it returns.
  FStopping.store(true, std::memory_order_release);
  if (FThread.joinable()) FThread.join();
  FServer.reset();
}

std::vector<std::int32_t> TDemoServer::JobIDs() const {
  // ListedIDs reads FScenario and expects the lock to be held, so the lock is taken here around
  // the call.
  std::scoped_lock Lock(FLock);
  return ListedIDs();
}

std::vector<std::int32_t> TDemoServer::ListedIDs() const {
  std::vector<std::int32_t> Result;
  Result.reserve(FScenario.Jobs.size());
  for (const TDemoJob& Job : FScenario.Jobs) Result.push_back(Job.PrintJobID);
  return Result;
}

void TDemoServer::SetJobs(std::vector<TDemoJob> AJobs) {
  std::scoped_lock Lock(FLock);
  FScenario.Jobs = std::move(AJobs);
  IndexJobs();
}

void TDemoServer::WithholdDetails(std::vector<std::int32_t> AIDs) {
  std::scoped_lock Lock(FLock);
  FWithheld = std::move(AIDs);
}

void TDemoServer::SendJobList() {
  // The ids are copied under the lock and sent after it is released.
  std::vector<std::int32_t> IDs = JobIDs();
  Send(JobListMessage(IDs));
}

void TDemoServer::SetOnRequest(std::function<void(const TTestServerMessage&)> AHandler) {
  std::scoped_lock Lock(FLock);
  FOnRequest = std::move(AHandler);
}

void TDemoServer::Run() {
  // Next counts the messages answered so far, so each message is answered once and in order.
  std::size_t Next = 0;
  while (!FStopping.load(std::memory_order_acquire)) {
    // Wakes at least every 100 ms to look at FStopping again, even when no message comes.
    FServer->WaitFor([&] { return FServer->MessageCount() > Next || FStopping.load(); },
                     std::chrono::milliseconds(100));
    for (const TTestServerMessage& Message : FServer->MessagesFrom(Next)) {
      // A long backlog is not answered to the end once the server is to stop.
      if (FStopping.load(std::memory_order_acquire)) return;
      Answer(Message);
      ++Next;
    }
  }
}

// Details are looked up by id: a scenario may hold thousands of jobs.
void TDemoServer::IndexJobs() {
  FJobIndex.clear();
  // emplace keeps an existing key, so with duplicate ids the index points at the first job: ids 5,
  // 7, 5 map 5 to 0 and 7 to 1.
  for (std::size_t i = 0; i < FScenario.Jobs.size(); ++i) FJobIndex.emplace(FScenario.Jobs[i].PrintJobID, i);
}

void TDemoServer::Send(const TServerMessage& AMessage) {
  FServer->SendMessage(AMessage.Command, AMessage.Payload, AMessage.HeaderSize);
}

void TDemoServer::Answer(const TTestServerMessage& AMessage) {
  // The handler and the replies are taken under FLock and used after it, so the handler can call
  // SetJobs or other locking members without deadlocking on the non-recursive mutex.
  std::function<void(const TTestServerMessage&)> OnRequest;
  std::vector<TServerMessage> Replies;
  {
    std::scoped_lock Lock(FLock);
    OnRequest = FOnRequest;
    const TPayload& P = AMessage.Payload;
    // A payload shorter than four bytes reads as job id 0.
    const auto JobID = [&] { return P.size() >= 4 ? GetInteger(P, 0) : 0; };
    const auto RemoveJob = [&](std::int32_t AID) {
      // std::erase_if returns how many jobs were removed; the index is rebuilt only when one was,
      // since the positions after it shift.
      if (std::erase_if(FScenario.Jobs, [AID](const TDemoJob& Job) { return Job.PrintJobID == AID; }) > 0)
        IndexJobs();
    };
    switch (AMessage.Header.Command) {
      case cmdGetPrintJobList: {
        // The scenario's messages go out once, before the first job list; later list requests get
        // only the list.
        if (!FMessagesSent) {
          FMessagesSent = true;
          for (const TDemoMessage& Message : FScenario.Messages)
            Replies.push_back(PrintJobMessageActionMessage(Message));
        }
        Replies.push_back(JobListMessage(ListedIDs()));
        break;
      }
      case cmdGetPrintJobDetails: {
        const auto Found = FJobIndex.find(JobID());
        // A known job whose id is withheld gets no answer at all.
        if (Found != FJobIndex.end() && std::find(FWithheld.begin(), FWithheld.end(), JobID()) == FWithheld.end())
          Replies.push_back(JobDetailsMessage(FScenario.Jobs[Found->second]));
        break;
      }
      case cmdGetCostCenters:
        Replies.push_back(CostCenterListMessage(FScenario.CostCenters));
        break;
      case cmdGetCustomerInfo:
        Replies.push_back(CustomerInfoMessage(FScenario));
        break;
      case cmdGetCustomization:
        Replies.push_back(CustomizationMessage(FScenario));
        break;
      case cmdGetPrintJobPreview:
        Replies.push_back(PreviewMessage(FScenario.Preview));
        break;
      // A reaction, new details or a delete all drop the job from the list and send no reply.
      case cmdPrintJobMessageReaction:
      case cmdSetPrintJobDetails:
      case cmdDeletePrintJob:
        RemoveJob(JobID());
        break;
      default:
        break;
    }
  }
  for (const TServerMessage& Reply : Replies) Send(Reply);
  if (OnRequest) OnRequest(AMessage);
}

}  // namespace tavrel
