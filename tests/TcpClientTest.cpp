#include "TcpClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "Exception.h"
#include "LoopbackPeer.h"

namespace tavrel {
namespace {

using test::TBytes;
using test::TLoopbackListener;
using test::TLoopbackPeer;
using test::WaitUntil;

constexpr auto cPrompt = std::chrono::seconds(10);  // "promptly", with room for a loaded CI machine

// ACount bytes without a short period, so that bytes out of place show.
TBytes Pattern(std::size_t ACount) {
  TBytes Bytes(ACount);
  for (std::size_t I = 0; I < ACount; ++I) Bytes[I] = static_cast<std::uint8_t>(I ^ (I >> 8) ^ (I >> 16));
  return Bytes;
}

TBytes Slice(const TBytes& ABytes, std::size_t AFrom, std::size_t ACount) {
  return TBytes(ABytes.begin() + static_cast<std::ptrdiff_t>(AFrom),
                ABytes.begin() + static_cast<std::ptrdiff_t>(AFrom + ACount));
}

// A client connected to a loopback listener, and the peer it reached.
class TcpClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    FClient.SetHost("127.0.0.1");
    FClient.SetPort(FListener.Port());
    FClient.SetConnectTimeout(5000);
    FClient.SetReadTimeout(5000);
    FClient.Connect();
    FPeer.emplace(FListener.Accept());
  }

  TBytes Read(std::size_t ACount) {
    TBytes Data(ACount);
    FClient.ReadBytes(Data.data(), Data.size());
    return Data;
  }

  // Waits until the peer's close has reached the client's socket.
  bool WaitForPeerClose() {
    return WaitUntil([this] {
      try {
        FClient.CheckForDisconnect();
        return false;
      } catch (const ETcpConnectionClosed&) {
        return true;
      }
    });
  }

  TLoopbackListener FListener;
  TTcpClient FClient;
  std::optional<TLoopbackPeer> FPeer;
};

TEST_F(TcpClientTest, BufferedWriteLeavesOnlyAtFlushAndPlainWriteAtOnce) {
  const TBytes Head{1, 2, 3}, Tail{4, 5};
  FClient.WriteBufferOpen();
  FClient.Write(Head.data(), Head.size());
  FClient.Write(Tail.data(), Tail.size());
  EXPECT_EQ(FPeer->Pending(), 0u);
  FClient.WriteBufferFlush();
  EXPECT_EQ(FPeer->Receive(5), (TBytes{1, 2, 3, 4, 5}));

  // The flush closed the buffer: the next write goes out by itself.
  FClient.Write(Tail.data(), Tail.size());
  EXPECT_EQ(FPeer->Receive(2), Tail);
}

TEST_F(TcpClientTest, ReadsExactCountsAcrossArrivals) {
  FPeer->Send({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(Read(4), (TBytes{1, 2, 3, 4}));
  FPeer->Send({7, 8});
  EXPECT_EQ(Read(4), (TBytes{5, 6, 7, 8}));
}

TEST_F(TcpClientTest, TimedOutReadKeepsItsBytesForTheNextRead) {
  FClient.SetReadTimeout(100);
  const TBytes First{1, 2, 3, 4, 5, 6, 7};
  FPeer->Send(First);
  TBytes Buffer(16, 0xEE);
  EXPECT_THROW(FClient.ReadBytes(Buffer.data(), Buffer.size()), ETcpReadTimeout);
  EXPECT_EQ(Buffer, TBytes(16, 0xEE));
  EXPECT_TRUE(FClient.Connected());

  FPeer->Send({8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
  FClient.SetReadTimeout(5000);
  EXPECT_EQ(Read(16), (TBytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(Read(2), (TBytes{17, 18}));
}

// Small reads are served from the input buffer, which they walk through and
// refill; reads of 64 KiB and more take what it holds and receive the rest
// straight into the caller's memory. Any mix keeps the stream in order.
TEST_F(TcpClientTest, ReadsOfEverySizeTakeTheStreamInOrder) {
  const std::size_t Reads[] = {16, 60000, 10000, 1, 300000, 65535, 65536, 16, 200000, 3};
  std::size_t Total = 0;
  for (const std::size_t Count : Reads) Total += Count;
  const TBytes Stream = Pattern(Total);
  // Sent in pieces that match no read, while the reads go on.
  auto Sender = std::async(std::launch::async, [&] {
    for (std::size_t From = 0; From < Total; From += 77777)
      FPeer->Send(Slice(Stream, From, std::min<std::size_t>(77777, Total - From)));
  });
  std::size_t Offset = 0;
  for (const std::size_t Count : Reads) {
    ASSERT_EQ(Read(Count), Slice(Stream, Offset, Count)) << "read of " << Count << " at " << Offset;
    Offset += Count;
  }
  Sender.get();
}

TEST_F(TcpClientTest, TimedOutLargeReadKeepsItsBytesForTheNextRead) {
  const TBytes Stream = Pattern(250000);
  std::promise<void> TimedOut;
  auto Sender = std::async(std::launch::async, [&, Resume = TimedOut.get_future()] {
    FPeer->Send(Slice(Stream, 0, 150000));
    Resume.wait();
    FPeer->Send(Slice(Stream, 150000, 100000));
  });
  // Leaves bytes in the input buffer for the large read to take first.
  EXPECT_EQ(Read(16), Slice(Stream, 0, 16));
  FClient.SetReadTimeout(100);
  TBytes Buffer(Stream.size() - 16);
  EXPECT_THROW(FClient.ReadBytes(Buffer.data(), Buffer.size()), ETcpReadTimeout);
  EXPECT_TRUE(FClient.Connected());

  TimedOut.set_value();
  FClient.SetReadTimeout(5000);
  // The next reads start with the bytes that the failed read had taken in.
  EXPECT_EQ(Read(100), Slice(Stream, 16, 100));
  EXPECT_EQ(Read(Stream.size() - 116), Slice(Stream, 116, Stream.size() - 116));
  Sender.get();
}

TEST_F(TcpClientTest, PeerCloseIsFoundEvenWithUnreadBytes) {
  EXPECT_NO_THROW(FClient.CheckForDisconnect());
  FPeer->Send({1, 2, 3});
  FPeer->Close();
  ASSERT_TRUE(WaitForPeerClose());
  EXPECT_FALSE(FClient.Connected());
  EXPECT_THROW(Read(1), ETcpConnectionClosed);
}

TEST_F(TcpClientTest, ReadThatMeetsThePeerCloseFails) {
  for (const std::size_t Count : {std::size_t{3}, std::size_t{100000}}) {
    FPeer->Send({1, 2});
    FPeer->Close();
    EXPECT_THROW(Read(Count), ETcpConnectionClosed) << Count;
    EXPECT_FALSE(FClient.Connected()) << Count;
    FClient.Connect();
    FPeer.emplace(FListener.Accept());
  }
}

TEST_F(TcpClientTest, InputBufferClearDropsUnreadBytes) {
  FClient.SetReadTimeout(100);
  FPeer->Send({1, 2, 3, 4, 5, 6, 7, 8});
  // This read times out only after every byte sent has been taken in.
  EXPECT_THROW(Read(100), ETcpReadTimeout);
  FClient.InputBufferClear();
  FPeer->Send({9, 10});
  FClient.SetReadTimeout(5000);
  EXPECT_EQ(Read(2), (TBytes{9, 10}));
}

TEST_F(TcpClientTest, ReconnectStartsWithAnEmptyInputBuffer) {
  FClient.SetReadTimeout(100);
  FPeer->Send({1, 2, 3});
  EXPECT_THROW(Read(4), ETcpReadTimeout);

  FClient.Disconnect();
  EXPECT_FALSE(FClient.Connected());
  EXPECT_TRUE(WaitUntil([this] { return FPeer->SawEndOfStream(); }));

  FClient.Connect();
  TLoopbackPeer Second = FListener.Accept();
  Second.Send({7});
  FClient.SetReadTimeout(5000);
  EXPECT_EQ(Read(1), TBytes{7});
}

TEST_F(TcpClientTest, CallsWithoutConnectionRaiseConnectionClosed) {
  FClient.Disconnect();
  FClient.Disconnect();  // a second disconnect is harmless
  const TBytes Data{1};
  TBytes Buffer(1);
  EXPECT_THROW(FClient.Write(Data.data(), Data.size()), ETcpConnectionClosed);
  EXPECT_THROW(FClient.ReadBytes(Buffer.data(), Buffer.size()), ETcpConnectionClosed);
  EXPECT_THROW(FClient.CheckForDisconnect(), ETcpConnectionClosed);
  EXPECT_NO_THROW(FClient.InputBufferClear());
}

TEST_F(TcpClientTest, FailedFlushLeavesNothingForTheNextConnection) {
  FClient.WriteBufferOpen();
  const TBytes Stale{0xAA, 0xBB};
  FClient.Write(Stale.data(), Stale.size());
  FClient.Disconnect();
  EXPECT_THROW(FClient.WriteBufferFlush(), ETcpConnectionClosed);

  FClient.Connect();
  TLoopbackPeer Second = FListener.Accept();
  const TBytes Fresh{1};
  FClient.Write(Fresh.data(), Fresh.size());
  EXPECT_EQ(Second.Receive(1), Fresh);
}

TEST_F(TcpClientTest, DisconnectWakesABlockedReader) {
  FClient.SetReadTimeout(60000);
  std::atomic<bool> Entered{false};
  auto Reader = std::async(std::launch::async, [&] {
    Entered = true;
    TBytes Buffer(16);
    FClient.ReadBytes(Buffer.data(), Buffer.size());
  });
  ASSERT_TRUE(WaitUntil([&] { return Entered.load(); }));
  FClient.Disconnect();
  ASSERT_EQ(Reader.wait_for(cPrompt), std::future_status::ready);
  EXPECT_THROW(Reader.get(), ETcpConnectionClosed);
  EXPECT_TRUE(WaitUntil([this] { return FPeer->SawEndOfStream(); }));
}

TEST_F(TcpClientTest, DisconnectWakesAWriterBlockedOnAPeerThatTakesNothing) {
  // Far more than the socket buffers of both ends hold, so the flush blocks.
  const TBytes Large(64 * 1024 * 1024, 0x5A);
  auto Writer = std::async(std::launch::async, [&] {
    FClient.WriteBufferOpen();
    FClient.Write(Large.data(), Large.size());
    FClient.WriteBufferFlush();
  });
  ASSERT_TRUE(WaitUntil([this] { return FPeer->Pending() > 0; }));
  FClient.Disconnect();
  ASSERT_EQ(Writer.wait_for(cPrompt), std::future_status::ready);
  EXPECT_THROW(Writer.get(), ETcpConnectionClosed);
}

TEST_F(TcpClientTest, OneThreadReadsWhileAnotherWrites) {
  constexpr std::size_t cRounds = 200;
  auto Echo = std::async(std::launch::async, [this] {
    for (std::size_t I = 0; I < cRounds; ++I) FPeer->Send(FPeer->Receive(16));
  });
  auto Reader = std::async(std::launch::async, [this] {
    for (std::size_t I = 0; I < cRounds; ++I) {
      const TBytes Block = Read(16);
      if (Block != TBytes(16, static_cast<std::uint8_t>(I))) return false;
    }
    return true;
  });
  for (std::size_t I = 0; I < cRounds; ++I) {
    const TBytes Block(16, static_cast<std::uint8_t>(I));
    FClient.WriteBufferOpen();
    FClient.Write(Block.data(), Block.size());
    FClient.WriteBufferFlush();
  }
  ASSERT_EQ(Reader.wait_for(cPrompt), std::future_status::ready);
  EXPECT_TRUE(Reader.get());
  Echo.get();
}

TEST(TcpClientConnectTest, FailuresRaiseTheirOwnKinds) {
  test::TRefusingPort Refusing;
  // Backlog 0 takes one pending connection; further handshakes get no answer.
  TLoopbackListener Silent(0);
  TTcpClient Filler;
  Filler.SetHost("127.0.0.1");
  Filler.SetPort(Silent.Port());
  Filler.Connect();

  struct Case {
    const char* Name;
    std::string Host;
    std::uint16_t Port;
    const char* Expected;
  } Cases[] = {
      {"refused", "127.0.0.1", Refusing.Port(), "ETcpSocketError"},
      {"no host", "", 10049, "ETcpSocketError"},
      {"no answer", "127.0.0.1", Silent.Port(), "ETcpConnectTimeout"},
  };
  for (const auto& C : Cases) {
    TTcpClient Client;
    Client.SetHost(C.Host);
    Client.SetPort(C.Port);
    Client.SetConnectTimeout(300);
    try {
      Client.Connect();
      ADD_FAILURE() << C.Name << ": connected";
    } catch (const ETcpError& E) {
      EXPECT_STREQ(E.ClassName(), C.Expected) << C.Name << ": " << E.what();
    }
    EXPECT_FALSE(Client.Connected()) << C.Name;
  }
}

// Shutdown must not wait out a connect to a server that does not answer.
TEST(TcpClientConnectTest, AStopRequestEndsAConnectInProgress) {
  TLoopbackListener Silent(0);
  TTcpClient Filler;
  Filler.SetHost("127.0.0.1");
  Filler.SetPort(Silent.Port());
  Filler.Connect();

  TTcpClient Client;
  Client.SetHost("127.0.0.1");
  Client.SetPort(Silent.Port());
  // Far beyond the test's deadline, so that only the stop can end the connect.
  Client.SetConnectTimeout(600000);
  std::stop_source Stop;
  auto Connecting = std::async(std::launch::async, [&] { Client.Connect(Stop.get_token()); });
  Stop.request_stop();
  ASSERT_EQ(Connecting.wait_for(cPrompt), std::future_status::ready);
  EXPECT_THROW(Connecting.get(), ETcpConnectionClosed);
  EXPECT_FALSE(Client.Connected());
}

TEST(TcpClientConnectTest, ResolvesHostNames) {
  TLoopbackListener Listener;
  TTcpClient Client;
  Client.SetHost("localhost");
  Client.SetPort(Listener.Port());
  Client.SetConnectTimeout(5000);
  Client.Connect();
  TLoopbackPeer Peer = Listener.Accept();
  EXPECT_TRUE(Client.Connected());
  EXPECT_EQ(Client.Host(), "localhost");
  EXPECT_EQ(Client.Port(), Listener.Port());
}

}  // namespace
}  // namespace tavrel
