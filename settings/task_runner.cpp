/*
 * One mutex guards the pending flag, the kind and the thread handle, while stopping goes through
 * the log's flag, which the work polls.
 */
#include "settings/task_runner.h"

#include "settings/main_log.h"

CTaskRunner::CTaskRunner(CMainLog& log, QObject* parent) : QObject(parent), m_log(log) {}

CTaskRunner::~CTaskRunner() {
  Cancel();
  Wait();
}

bool CTaskRunner::IsRunning() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_bPending;
}

bool CTaskRunner::IsCancellable() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_bPending && m_eKind == ETaskKind::kCancellable;
}

void CTaskRunner::SetIdle() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_bPending = false;
}

bool CTaskRunner::Cancel() {
  if (!IsCancellable()) return false;
  m_log.SetKeepRunning(false);
  return true;
}

void CTaskRunner::Wait() { Join(); }

void CTaskRunner::Join() {
  std::thread worker;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Moving the handle out under the lock lets one caller join; a worker calling this returns
    // instead of waiting for itself.
    if (!m_worker.joinable() || m_worker.get_id() == std::this_thread::get_id()) return;
    worker = std::move(m_worker);
  }
  worker.join();
}
