#include "engines/CRemoteSignProcessorFactory.h"

#include "engines/IRemoteSignProcessor.h"

namespace {

CRemoteSignProcessorFactory::Maker& TestMaker() {
  static CRemoteSignProcessorFactory::Maker maker;
  return maker;
}

}  // namespace

IRemoteSignProcessor* CRemoteSignProcessorFactory::Create() {
  if (TestMaker()) return TestMaker()();
  // The remote-signing core's CRemoteSignProcessor goes here; without it an
  // engine signs remotely only to the general failure of its road.
  return nullptr;
}

void CRemoteSignProcessorFactory::SetMakerForTest(Maker maker) { TestMaker() = std::move(maker); }
