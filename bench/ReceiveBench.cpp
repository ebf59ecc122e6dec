// The receive path's pace: from the moment the test business server starts
// sending a preview (command 1008) of 10 or 64 MiB until the server
// interface's preview event runs, beside two references that read the same
// encrypted bytes from a raw loopback socket in large runs:
// - per block: decrypts with the channel's rule (a fresh AES key setup for
//   every 16-byte block), the cost the channel asks for;
// - floor: decrypts with one key setup for the whole buffer. Every block uses
//   the same key, so the output is byte for byte the same (checked before the
//   timed runs); only the channel's rule stands between the two.
// Each iteration runs all three, in an order that turns from one iteration to
// the next, against three servers that send with the same code.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BusinessServerInterface.h"
#include "RepetitionStatistics.h"
#include "TestBusinessServer.h"

namespace {

using namespace tavrel;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr std::uint32_t cPreviewHeaderSize = 4;

void PutLittleEndian(std::uint8_t* ATarget, std::uint32_t AValue) {
  for (int i = 0; i < 4; ++i) ATarget[i] = static_cast<std::uint8_t>(AValue >> (8 * i));
}

// A preview message of APayloadSize bytes as it travels: header block and
// payload blocks, each encrypted on its own with AKey.
std::vector<std::uint8_t> EncryptedPreview(std::size_t APayloadSize, const TAESDataBlock& AKey) {
  std::vector<std::uint8_t> Wire(16 + (APayloadSize + 15) / 16 * 16, 0);
  PutLittleEndian(&Wire[0], cTavrelClientPacketMagic);
  PutLittleEndian(&Wire[4], cmdPreview);
  PutLittleEndian(&Wire[8], static_cast<std::uint32_t>(APayloadSize));
  PutLittleEndian(&Wire[12], cPreviewHeaderSize);
  TPayload Payload(APayloadSize);
  SetInteger(Payload, 0, static_cast<std::int32_t>(APayloadSize - cPreviewHeaderSize));
  for (std::size_t i = cPreviewHeaderSize; i < APayloadSize; ++i) Payload[i] = static_cast<std::uint8_t>(i * 7);
  std::copy(Payload.begin(), Payload.end(), Wire.begin() + 16);
  TTavrelIPCrypt Crypt;
  Crypt.CryptAndAlignBuffer(cmEncrypt, Wire, AKey);
  return Wire;
}

// One AES-128-ECB context without padding for a decrypter's whole life.
class TEcbContext {
public:
  TEcbContext() : FCipher(EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr)), FContext(EVP_CIPHER_CTX_new()) {
    if (!FCipher || !FContext) throw std::runtime_error("no AES-128-ECB");
  }
  ~TEcbContext() {
    EVP_CIPHER_CTX_free(FContext);
    EVP_CIPHER_free(FCipher);
  }
  TEcbContext(const TEcbContext&) = delete;
  TEcbContext& operator=(const TEcbContext&) = delete;

  // Sets the key up; the cipher is bound on the first call only.
  void SetKey(const TAESDataBlock& AKey) {
    if (EVP_DecryptInit_ex2(FContext, FBound ? nullptr : FCipher, AKey.data(), nullptr, nullptr) != 1 ||
        (!FBound && EVP_CIPHER_CTX_set_padding(FContext, 0) != 1))
      throw std::runtime_error("key setup failed");
    FBound = true;
  }
  void Decrypt(const std::uint8_t* ACipher, std::uint8_t* APlain, std::size_t ACount) {
    int Written = 0;
    if (EVP_DecryptUpdate(FContext, APlain, &Written, ACipher, static_cast<int>(ACount)) != 1 ||
        static_cast<std::size_t>(Written) != ACount)
      throw std::runtime_error("decryption failed");
  }

private:
  EVP_CIPHER* FCipher;
  EVP_CIPHER_CTX* FContext;
  bool FBound = false;
};

// Decrypts with the channel's rule on its cheapest path: one context serves
// all blocks, and the key is set up anew for every block.
class TPerBlockDecrypter {
public:
  void Start(const TAESDataBlock& AKey) { FKey = AKey; }
  void Decrypt(std::uint8_t* ABlocks, std::size_t ACount) {
    for (std::size_t i = 0; i < ACount; ++i) {
      std::uint8_t* Block = ABlocks + 16 * i;
      std::uint8_t Plain[16];
      FContext.SetKey(FKey);
      FContext.Decrypt(Block, Plain, 16);
      std::memcpy(Block, Plain, 16);
    }
  }

private:
  TEcbContext FContext;
  TAESDataBlock FKey{};
};

// The floor: the key is set up once for the whole buffer, and each run that
// arrives is decrypted in place in one call.
class TBulkDecrypter {
public:
  void Start(const TAESDataBlock& AKey) { FContext.SetKey(AKey); }
  void Decrypt(std::uint8_t* ABlocks, std::size_t ACount) { FContext.Decrypt(ABlocks, ABlocks, 16 * ACount); }

private:
  TEcbContext FContext;
};

// A raw socket that has done the key exchange with the test server by hand
// and then only reads.
class TRawReader {
public:
  explicit TRawReader(std::uint16_t APort) : FFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(APort);
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (FFd < 0 || ::connect(FFd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0)
      throw std::runtime_error("reference cannot connect");
    WriteAll(cKeyExchangeGreeting.data(), cKeyExchangeGreeting.size());
    ReadAll(FSessionKey.data(), FSessionKey.size());
    TTavrelIPCrypt Crypt;
    Crypt.CryptBlock(cmDecrypt, FSessionKey, cBuiltInChannelKey);
    TAESDataBlock Confirmation{};
    std::copy(cKeyExchangeGreeting.begin(), cKeyExchangeGreeting.end(), Confirmation.begin());
    Crypt.CryptBlock(cmEncrypt, Confirmation, FSessionKey);
    WriteAll(Confirmation.data(), Confirmation.size());
  }
  ~TRawReader() { ::close(FFd); }
  TRawReader(const TRawReader&) = delete;
  TRawReader& operator=(const TRawReader&) = delete;

  const TAESDataBlock& SessionKey() const { return FSessionKey; }

  // Reads AData.size() bytes and decrypts every whole block as soon as it is in.
  template <typename TDecrypter>
  void ReadAndDecrypt(std::vector<std::uint8_t>& AData, TDecrypter& ADecrypter) {
    ADecrypter.Start(FSessionKey);
    std::size_t Received = 0;
    std::size_t Decrypted = 0;
    while (Received < AData.size()) {
      const ssize_t Count = ::recv(FFd, AData.data() + Received, AData.size() - Received, 0);
      if (Count <= 0) throw std::runtime_error("reference read failed");
      Received += static_cast<std::size_t>(Count);
      const std::size_t Whole = Received / 16 * 16;
      ADecrypter.Decrypt(AData.data() + Decrypted, (Whole - Decrypted) / 16);
      Decrypted = Whole;
    }
  }

private:
  void WriteAll(const std::uint8_t* AData, std::size_t ACount) {
    if (::send(FFd, AData, ACount, MSG_NOSIGNAL) != static_cast<ssize_t>(ACount))
      throw std::runtime_error("reference write failed");
  }
  void ReadAll(std::uint8_t* AData, std::size_t ACount) {
    for (std::size_t Done = 0; Done < ACount;) {
      const ssize_t Count = ::recv(FFd, AData + Done, ACount - Done, 0);
      if (Count <= 0) throw std::runtime_error("reference read failed");
      Done += static_cast<std::size_t>(Count);
    }
  }

  const int FFd;
  TAESDataBlock FSessionKey{};
};

// Seconds from the start of ASend on its own thread until AReceive returns.
template <typename TSend, typename TReceive>
double TimeArrival(TSend ASend, TReceive AReceive) {
  const auto Start = TClock::now();
  std::thread Sender(ASend);
  const TClock::time_point End = AReceive();
  Sender.join();
  return std::chrono::duration<double>(End - Start).count();
}

void BM_PreviewArrival(benchmark::State& AState) {
  SetConnectionLogHook([](bool, std::int32_t, const std::u16string&) {});
  const std::size_t PayloadSize = static_cast<std::size_t>(AState.range(0)) << 20;
  {
    TTestBusinessServer ClientServer(0);
    TTestBusinessServer PerBlockServer(0);
    TTestBusinessServer FloorServer(0);

    std::mutex Lock;  // guards Arrived and ArrivedAt
    std::condition_variable ArrivedChanged;
    bool Arrived = false;
    TClock::time_point ArrivedAt;
    TBusinessServerInterface Interface(ClientServer.Port());
    Interface.SetServerAddress(u"127.0.0.1");
    Interface.SetOnPreview([&](std::span<const std::uint8_t> APreviewStream) {
      if (APreviewStream.size() != PayloadSize - cPreviewHeaderSize) throw std::runtime_error("wrong preview");
      std::scoped_lock Guard(Lock);
      Arrived = true;
      ArrivedAt = TClock::now();
      ArrivedChanged.notify_one();
    });
    Interface.Connect();
    if (!ClientServer.WaitForKeyExchanges(1, 10s)) throw std::runtime_error("client not connected");

    TRawReader PerBlockReader(PerBlockServer.Port());
    if (!PerBlockServer.WaitForKeyExchanges(1, 10s)) throw std::runtime_error("per-block reference not connected");
    TRawReader FloorReader(FloorServer.Port());
    if (!FloorServer.WaitForKeyExchanges(1, 10s)) throw std::runtime_error("floor not connected");
    TPerBlockDecrypter PerBlockDecrypter;
    TBulkDecrypter BulkDecrypter;

    const std::vector<std::uint8_t> ClientWire = EncryptedPreview(PayloadSize, ClientServer.SessionKeys().at(0));
    const std::vector<std::uint8_t> PerBlockWire = EncryptedPreview(PayloadSize, PerBlockReader.SessionKey());
    const std::vector<std::uint8_t> FloorWire = EncryptedPreview(PayloadSize, FloorReader.SessionKey());
    std::vector<std::uint8_t> PerBlockData(PerBlockWire.size());
    std::vector<std::uint8_t> FloorData(FloorWire.size());

    const auto RunClient = [&] {
      {
        std::scoped_lock Guard(Lock);
        Arrived = false;
      }
      return TimeArrival([&] { ClientServer.SendRaw(ClientWire); },
                         [&] {
                           std::unique_lock Guard(Lock);
                           if (!ArrivedChanged.wait_for(Guard, 60s, [&] { return Arrived; }))
                             throw std::runtime_error("no preview event");
                           return ArrivedAt;
                         });
    };
    const auto RunReference = [](TTestBusinessServer& AServer, const std::vector<std::uint8_t>& AWire,
                                 TRawReader& AReader, std::vector<std::uint8_t>& AData, auto& ADecrypter) {
      return TimeArrival([&] { AServer.SendRaw(AWire); },
                         [&] {
                           AReader.ReadAndDecrypt(AData, ADecrypter);
                           const auto End = TClock::now();
                           benchmark::DoNotOptimize(AData.data());
                           return End;
                         });
    };
    const auto RunPerBlock = [&] {
      return RunReference(PerBlockServer, PerBlockWire, PerBlockReader, PerBlockData, PerBlockDecrypter);
    };
    const auto RunFloor = [&] { return RunReference(FloorServer, FloorWire, FloorReader, FloorData, BulkDecrypter); };

    // One untimed run of each side, so that none starts cold, and the check
    // that the floor gives what the channel's rule gives.
    RunClient();
    RunPerBlock();
    RunFloor();
    if (PerBlockData != FloorData) {
      AState.SkipWithError("the floor's output differs from the per-block output");
      SetConnectionLogHook(nullptr);
      return;
    }

    const std::function<double()> Sides[] = {RunClient, RunPerBlock, RunFloor};
    constexpr std::size_t cSides = std::size(Sides);
    double Seconds[cSides] = {};
    std::size_t First = 0;
    for (auto _ : AState) {
      double Taken[cSides] = {};
      for (std::size_t i = 0; i < cSides; ++i) {
        const std::size_t Side = (First + i) % cSides;
        Taken[Side] = Sides[Side]();
      }
      First = (First + 1) % cSides;
      AState.SetIterationTime(Taken[0]);
      for (std::size_t Side = 0; Side < cSides; ++Side) Seconds[Side] += Taken[Side];
    }
    const auto Iterations = static_cast<double>(AState.iterations());
    AState.counters["client_ms"] = 1000 * Seconds[0] / Iterations;
    AState.counters["per_block_ms"] = 1000 * Seconds[1] / Iterations;
    AState.counters["floor_ms"] = 1000 * Seconds[2] / Iterations;
    AState.counters["ratio_to_per_block"] = Seconds[0] / Seconds[1];
    AState.counters["ratio_to_floor"] = Seconds[0] / Seconds[2];
  }
  SetConnectionLogHook(nullptr);
}

BENCHMARK(BM_PreviewArrival)
    ->ArgName("MiB")
    ->Arg(10)
    ->Arg(64)
    ->Iterations(3)
    ->Repetitions(7)
    ->ComputeStatistics("min", Min)
    ->ComputeStatistics("max", Max)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
