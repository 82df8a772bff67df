/*
 * Forwards the public commands to a shared EngineCore, which holds the tasks and threads. The
 * constructor starts the core's ticker and the destructor ends its threads.
 */
#include "downloader/engine/engine.h"

#include "downloader/engine/engine_core.h"

namespace kelto {

Engine::Engine(EngineOptions options) : core_(std::make_shared<EngineCore>(std::move(options))) {
  // Needs core_ to be set already: the ticker takes a weak reference from the shared pointer that
  // owns the core.
  core_->startTicker();
}

// Joins the threads while core_ still owns the core, because task threads use it through a plain
// pointer.
Engine::~Engine() { core_->destroy(); }

// The queue is part of the core, so the reference must not outlive the engine.
BoundedQueue<TaskSnapshot>& Engine::Events() { return core_->events; }

Result<TaskSnapshot> Engine::AddTask(const std::string& url, const std::string& saveDir, int threads,
                                     const ExpectedDigest& expected) {
  // Session and file name stay empty.
  return core_->AddTask(url, saveDir, threads, AddOptions{.expected = expected});
}

Result<TaskSnapshot> Engine::AddTask(const std::string& url, const std::string& saveDir, int threads,
                                     const AddOptions& options) {
  return core_->AddTask(url, saveDir, threads, options);
}

void Engine::Start(const std::string& id) { core_->Start(id); }
void Engine::Pause(const std::string& id) { core_->Pause(id); }
void Engine::Cancel(const std::string& id) { core_->Cancel(id); }

std::vector<TaskSnapshot> Engine::LoadUnfinished(const std::string& dir) { return core_->LoadUnfinished(dir); }

void Engine::SetSpeedLimit(int64_t bytesPerSecond) { core_->SetSpeedLimit(bytesPerSecond); }
void Engine::SetMaxDownloads(int n) { core_->SetMaxDownloads(n); }
std::vector<Result<TaskSnapshot>> Engine::Restore(const std::vector<RestoreRequest>& requests) {
  return core_->Restore(requests);
}

bool Engine::Forget(const std::string& id) { return core_->Forget(id); }
std::optional<TaskSnapshot> Engine::Snapshot(const std::string& id) { return core_->Snapshot(id); }

Result<TaskSnapshot> Engine::UpdateLink(const std::string& id, const std::string& url,
                                        const std::optional<RequestSession>& session) {
  return core_->UpdateLink(id, url, session);
}

// Also ends the ticker for good; the destructor's own call shares this one's deadline.
void Engine::Shutdown() { core_->Shutdown(); }

}  // namespace kelto
