// A business server for trying the client out: it plays a small scenario
// (four jobs, one of them with a message, three cost centers, a customer with
// a balance, a preview page) on 127.0.0.1 until SIGTERM or SIGINT.
//   TavrelDemoServer [port]      the port defaults to 10049, the client's
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "DemoServer.h"

int main(int argc, char* argv[]) {
  const long Port = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10049;
  if (Port < 0 || Port > 65535) {
    std::cerr << "usage: TavrelDemoServer [port]" << std::endl;
    return 2;
  }
  // The signals are taken by sigwait below, on this thread only.
  sigset_t Signals;
  sigemptyset(&Signals);
  sigaddset(&Signals, SIGTERM);
  sigaddset(&Signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &Signals, nullptr);

  try {
    tavrel::TDemoServer Server(static_cast<std::uint16_t>(Port), tavrel::TDemoScenario::Sample());
    Server.SetOnRequest([](const tavrel::TTestServerMessage& AMessage) {
      std::printf("request %u (%zu bytes)\n", AMessage.Header.Command, AMessage.Payload.size());
      std::fflush(stdout);
    });
    std::printf("demo server listening on 127.0.0.1:%u\n", Server.Port());
    std::fflush(stdout);
    int Signal = 0;
    sigwait(&Signals, &Signal);
  } catch (const std::exception& E) {
    std::cerr << "TavrelDemoServer: " << E.what() << std::endl;
    return 1;
  }
  return 0;
}
