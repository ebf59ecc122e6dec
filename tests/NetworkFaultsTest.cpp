// The connection against a misbehaving network: a name with several
// addresses of which the first is dropped on the wire, a name server that
// never answers, a server whose link goes down without a reset.
//
// The test runs in mount and network namespaces of its own (main enters them
// before anything else), so that it can give names its own /etc/hosts and
// /etc/resolv.conf and take its loopback link down without touching the
// machine.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits.h>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BusinessServerInterface.h"
#include "ConnectionLogCapture.h"
#include "Exception.h"
#include "Loopback.h"
#include "LoopbackPeer.h"
#include "TcpClient.h"
#include "TestBusinessServer.h"
#include "TextConv.h"

namespace tavrel {
namespace {

using namespace std::chrono_literals;
using test::TLogCapture;
using test::SetLoopbackUp;
using test::TLoopbackListener;
using test::WaitUntil;

constexpr auto cDeadline = 10s;
constexpr const char* cNamespaceMark = "TAVREL_NETWORK_FAULTS_NAMESPACES";
constexpr const char* cServerName = "businessserver.tavrel.test";

// Set by main once the private namespaces are entered and loopback is up.
bool GInPrivateNamespaces = false;

// A file of the system replaced by AContent for the object's life, seen only
// inside this mount namespace.
class TFileOverlay {
public:
  TFileOverlay(const std::string& ATarget, const std::string& AContent) : FTarget(ATarget) {
    char Name[] = "/tmp/tavrel-overlay-XXXXXX";
    const int Fd = ::mkstemp(Name);
    if (Fd < 0) throw std::runtime_error("mkstemp failed");
    FSource = Name;
    const bool Written = ::write(Fd, AContent.data(), AContent.size()) == static_cast<ssize_t>(AContent.size());
    ::close(Fd);
    if (!Written || ::mount(FSource.c_str(), FTarget.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ::unlink(FSource.c_str());
      throw std::runtime_error("cannot lay " + FSource + " over " + FTarget + ": " + std::strerror(errno));
    }
  }
  ~TFileOverlay() {
    ::umount2(FTarget.c_str(), MNT_DETACH);
    ::unlink(FSource.c_str());
  }
  TFileOverlay(const TFileOverlay&) = delete;
  TFileOverlay& operator=(const TFileOverlay&) = delete;

private:
  std::string FTarget;
  std::string FSource;
};

// The IPv4 addresses a name resolves to, in the resolver's order.
std::vector<std::string> Resolve(const std::string& AName) {
  addrinfo Hints{};
  Hints.ai_family = AF_INET;
  Hints.ai_socktype = SOCK_STREAM;
  addrinfo* Found = nullptr;
  std::vector<std::string> Result;
  if (::getaddrinfo(AName.c_str(), nullptr, &Hints, &Found) != 0) return Result;
  for (const addrinfo* Address = Found; Address; Address = Address->ai_next) {
    char Text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(Address->ai_addr)->sin_addr, Text, sizeof Text);
    Result.emplace_back(Text);
  }
  ::freeaddrinfo(Found);
  return Result;
}

// A name server that takes queries and never answers.
class TSilentNameServer {
public:
  explicit TSilentNameServer(const char* AAddress) {
    FFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(53);
    if (FFd < 0 || ::inet_pton(AF_INET, AAddress, &Address.sin_addr) != 1 ||
        ::bind(FFd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0)
      throw std::runtime_error("cannot bind the name server");
  }
  ~TSilentNameServer() { ::close(FFd); }
  TSilentNameServer(const TSilentNameServer&) = delete;
  TSilentNameServer& operator=(const TSilentNameServer&) = delete;

  bool WaitForQuery(std::chrono::milliseconds ATimeout) const {
    pollfd Entry{FFd, POLLIN, 0};
    return ::poll(&Entry, 1, static_cast<int>(ATimeout.count())) > 0;
  }

private:
  int FFd = -1;
};

class NetworkFaultsTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (GInPrivateNamespaces) return;
    if (::geteuid() == 0) FAIL() << "could not enter private mount and network namespaces";
    GTEST_SKIP() << "making private mount and network namespaces needs root";
  }
};

// --- A name with several addresses ---

enum TAddressKind : std::uint8_t {
  akServing,     // a listener that accepts
  akBlackHoled,  // its handshakes get no answer, as if dropped on the wire
  akRefused,     // nothing listens
};

struct TSeveralAddressesCase {
  const char* Name;
  std::vector<TAddressKind> Kinds;  // of 127.0.0.2, 127.0.0.3, ... in the name's order
  const char* Failure;              // the exception's class, or null when the serving address is reached
};

void PrintTo(const TSeveralAddressesCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class SeveralAddressesTest : public NetworkFaultsTest, public ::testing::WithParamInterface<TSeveralAddressesCase> {};

TEST_P(SeveralAddressesTest, EveryAddressIsTriedWithinTheConnectTimeout) {
  const auto& Case = GetParam();
  std::string Hosts = "127.0.0.1 localhost\n";
  std::vector<std::string> Addresses;
  for (std::size_t I = 0; I < Case.Kinds.size(); ++I) {
    Addresses.push_back("127.0.0." + std::to_string(I + 2));
    Hosts += Addresses.back() + " " + cServerName + "\n";
  }
  const TFileOverlay HostsFile("/etc/hosts", Hosts);
  ASSERT_EQ(Resolve(cServerName), Addresses) << "the resolver reorders the name's addresses";

  std::optional<TLoopbackListener> Serving;
  std::vector<std::unique_ptr<TLoopbackListener>> BlackHoles;
  std::vector<std::unique_ptr<TTcpClient>> Fillers;
  for (std::size_t I = 0; I < Case.Kinds.size(); ++I) {
    if (Case.Kinds[I] == akServing) Serving.emplace(8, Addresses[I].c_str(), cBusinessServerPort);
    if (Case.Kinds[I] != akBlackHoled) continue;
    // Backlog 0 takes one pending connection; later handshakes get no answer.
    BlackHoles.push_back(std::make_unique<TLoopbackListener>(0, Addresses[I].c_str(), cBusinessServerPort));
    Fillers.push_back(std::make_unique<TTcpClient>());
    Fillers.back()->SetHost(Addresses[I]);
    Fillers.back()->SetPort(cBusinessServerPort);
    Fillers.back()->Connect();
  }

  TTcpClient Client;
  Client.SetHost(cServerName);
  Client.SetPort(cBusinessServerPort);
  Client.SetConnectTimeout(cConnectTimeout);
  try {
    Client.Connect();
    EXPECT_EQ(Case.Failure, nullptr) << "connected";
  } catch (const ETcpError& E) {
    ASSERT_NE(Case.Failure, nullptr) << E.ClassName() << ": " << E.what();
    EXPECT_STREQ(E.ClassName(), Case.Failure) << E.what();
  }
  if (Case.Failure) return;
  ASSERT_TRUE(Client.Connected());
  test::TLoopbackPeer Peer = Serving->Accept(cDeadline);
  const test::TBytes Greeting(cKeyExchangeGreeting.begin(), cKeyExchangeGreeting.end());
  Client.Write(Greeting.data(), Greeting.size());
  EXPECT_EQ(Peer.Receive(Greeting.size()), Greeting);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeveralAddressesTest,
    ::testing::Values(TSeveralAddressesCase{"FirstDropped", {akBlackHoled, akServing}, nullptr},
                      TSeveralAddressesCase{"FirstTwoDropped", {akBlackHoled, akBlackHoled, akServing}, nullptr},
                      TSeveralAddressesCase{"FirstRefused", {akRefused, akServing}, nullptr},
                      TSeveralAddressesCase{"RefusedThenDropped", {akRefused, akBlackHoled}, "ETcpConnectTimeout"},
                      TSeveralAddressesCase{"AllRefused", {akRefused, akRefused}, "ETcpSocketError"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// --- A name lookup that hangs ---

TEST_F(NetworkFaultsTest, ShutdownEndsWhileTheNameLookupHangs) {
  const TSilentNameServer NameServer("127.0.0.53");
  const TFileOverlay HostsFile("/etc/hosts", "127.0.0.1 localhost\n");
  // The longest wait the resolver allows, so that the lookup outlasts the test.
  const TFileOverlay ResolverFile("/etc/resolv.conf", "nameserver 127.0.0.53\noptions timeout:30 attempts:2\n");

  auto Interface = std::make_unique<TBusinessServerInterface>();
  Interface->SetServerAddress(FromUtf8(cServerName));
  Interface->Connect();
  ASSERT_TRUE(NameServer.WaitForQuery(cDeadline));

  auto Ended = std::async(std::launch::async, [&] { Interface.reset(); });
  EXPECT_EQ(Ended.wait_for(cDeadline), std::future_status::ready) << "shutdown waits for the name lookup";
}

// --- A server whose link goes down ---

struct TLinkDownCase {
  const char* Name;
  bool SendKeepAlive;  // a keep-alive goes out into the dead link, or the connection stays idle
};

void PrintTo(const TLinkDownCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class LinkDownTest : public NetworkFaultsTest, public ::testing::WithParamInterface<TLinkDownCase> {
protected:
  void TearDown() override { SetLoopbackUp(true); }
};

TEST_P(LinkDownTest, TheLossIsNoticedReportedOnceAndTheConnectionMadeAnew) {
  TLogCapture Log;
  TTestBusinessServer Server;
  std::atomic<int> Established{0};
  std::atomic<int> Lost{0};
  std::atomic<int> Restored{0};
  // The keep-alive clock moves only when the test moves it.
  std::atomic<std::int64_t> ClockOffset{0};

  TBusinessServerInterface Interface(Server.Port());
  Interface.SetServerAddress(u"127.0.0.1");
  // A few seconds instead of a minute, so that the test stays short.
  Interface.SetDeadPeerTimeout(3000);
  Interface.SetKeepAliveClock([&] { return std::chrono::system_clock::now() + std::chrono::seconds(ClockOffset); });
  Interface.SetOnConnectionEstablished([&] { ++Established; });
  Interface.SetOnConnectionLost([&] { ++Lost; });
  Interface.SetOnConnectionRestored([&] { ++Restored; });
  Interface.Connect();
  ASSERT_TRUE(WaitUntil([&] { return Established == 1; }, cDeadline));
  ASSERT_TRUE(Server.WaitForCommand(cmdGetCustomization, cDeadline).has_value());

  ASSERT_TRUE(SetLoopbackUp(false));
  if (GetParam().SendKeepAlive) ClockOffset = 31;
  ASSERT_TRUE(WaitUntil([&] { return Lost == 1; }, 30s)) << "the dead connection still counts as connected";
  EXPECT_FALSE(Interface.IsConnected());

  ASSERT_TRUE(SetLoopbackUp(true));
  ASSERT_TRUE(WaitUntil([&] { return Restored == 1; }, cDeadline));
  EXPECT_EQ(Lost, 1);
  EXPECT_EQ(Log.Count(u"Connection to BusinessServer 127.0.0.1 is lost, trying to reconnect."), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkDownTest,
                         ::testing::Values(TLinkDownCase{"Idle", false}, TLinkDownCase{"KeepAliveUnanswered", true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
}  // namespace tavrel

// Enters private mount and network namespaces by running this program again
// under unshare, then raises the new namespace's loopback link.
int main(int argc, char** argv) {
  using tavrel::cNamespaceMark;
  if (!std::getenv(cNamespaceMark) && ::geteuid() == 0) {
    char Self[PATH_MAX] = {};
    const ssize_t Length = ::readlink("/proc/self/exe", Self, sizeof Self - 1);
    if (Length > 0) {
      ::setenv(cNamespaceMark, "1", 1);
      std::vector<char*> Args{const_cast<char*>("unshare"), const_cast<char*>("--mount"),
                              const_cast<char*>("--net"), const_cast<char*>("--propagation"),
                              const_cast<char*>("private"), const_cast<char*>("--"), Self};
      for (int I = 1; I < argc; ++I) Args.push_back(argv[I]);
      Args.push_back(nullptr);
      ::execvp("unshare", Args.data());
      std::perror("unshare");
    }
  } else if (std::getenv(cNamespaceMark)) {
    tavrel::GInPrivateNamespaces = tavrel::test::SetLoopbackUp(true);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
