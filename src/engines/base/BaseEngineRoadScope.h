// The road lock of CBaseEngine; for the engine's own source files only.
#ifndef TOL_ENGINES_BASEENGINEROADSCOPE_H
#define TOL_ENGINES_BASEENGINEROADSCOPE_H

#include <mutex>
#include <shared_mutex>

#include "engines/base/CBaseEngine.h"

// Holds the road lock for one signing road (shared when the engine allows
// parallel roads) and marks the calling thread as inside it; the last
// outermost scope to end closes a session that a Stop from inside a road
// left open.
class CBaseEngine::RoadScope {
 public:
  explicit RoadScope(CBaseEngine* engine) : engine_(engine), outer_(!engine->InsideRoad()) {
    if (outer_) {
      shared_ = engine_->m_parallelRoads;
      if (shared_)
        engine_->m_roadMutex.lock_shared();
      else
        engine_->m_roadMutex.lock();
      ++engine_->m_roadsInProgress;
    }
    RoadsOfThisThread().push_back(engine_);
  }
  ~RoadScope() {
    RoadsOfThisThread().pop_back();
    if (!outer_) return;
    if (--engine_->m_roadsInProgress == 0 && engine_->m_closeWhenRoadEnds.exchange(false))
      engine_->CloseSession();
    if (shared_)
      engine_->m_roadMutex.unlock_shared();
    else
      engine_->m_roadMutex.unlock();
  }
  RoadScope(const RoadScope&) = delete;
  RoadScope& operator=(const RoadScope&) = delete;

 private:
  CBaseEngine* engine_;
  bool outer_;
  bool shared_ = false;
};

#endif
