/*
 * Hands out command servers: CreateServer calls the maker stored through SetMakerForTest while one
 * is set, and otherwise builds a new TCPSocketServer.
 */
#include "remoteconn/CCommandServerFactory.h"

#include "remoteconn/TCPSocketServer.h"

namespace {

CCommandServerFactory::Maker& TestMaker() {
  static CCommandServerFactory::Maker maker;
  return maker;
}

}  // namespace

IRemoteConnector* CCommandServerFactory::CreateServer() {
  if (TestMaker()) return TestMaker()();
  return new TCPSocketServer();
}

void CCommandServerFactory::SetMakerForTest(Maker maker) { TestMaker() = std::move(maker); }
