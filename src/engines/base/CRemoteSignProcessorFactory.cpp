/*
 * Makes a new CRemoteSignProcessor for each call, unless a test has set a maker, which then
 * decides alone.
 */
#include "engines/base/CRemoteSignProcessorFactory.h"

#include "engines/base/IRemoteSignProcessor.h"
#include "remotesign/RemoteSignProcessor.h"

namespace {

// Built at first use, so it is ready whenever the first caller comes.
CRemoteSignProcessorFactory::Maker& TestMaker() {
  static CRemoteSignProcessorFactory::Maker maker;
  return maker;
}

}  // namespace

IRemoteSignProcessor* CRemoteSignProcessorFactory::Create() {
  if (TestMaker()) return TestMaker()();
  return new CRemoteSignProcessor();
}

void CRemoteSignProcessorFactory::SetMakerForTest(Maker maker) { TestMaker() = std::move(maker); }
