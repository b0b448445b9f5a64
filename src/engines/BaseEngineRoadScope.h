// The road lock of CBaseEngine; for the engine's own source files only.
#ifndef TOL_ENGINES_BASEENGINEROADSCOPE_H
#define TOL_ENGINES_BASEENGINEROADSCOPE_H

#include <mutex>
#include <thread>

#include "engines/CBaseEngine.h"

// Holds the road lock for one signing road and marks the calling thread
// as the one inside it; the outermost scope closes a session that a Stop
// from inside the road left open.
class CBaseEngine::RoadScope {
 public:
  explicit RoadScope(CBaseEngine* engine) : engine_(engine), lock_(engine->m_roadMutex) {
    previous_ = engine_->m_roadThread.exchange(std::this_thread::get_id());
  }
  ~RoadScope() {
    if (previous_ == std::thread::id() && engine_->m_closeWhenRoadEnds) {
      engine_->CloseSession();
      engine_->m_closeWhenRoadEnds = false;
    }
    engine_->m_roadThread = previous_;
  }
  RoadScope(const RoadScope&) = delete;
  RoadScope& operator=(const RoadScope&) = delete;

 private:
  CBaseEngine* engine_;
  std::lock_guard<std::recursive_mutex> lock_;
  std::thread::id previous_;
};

#endif
