// Long work of a window's logic, one piece at a time: the work runs on a worker thread, and its typed
// result is handed to a continuation on the thread that owns the runner (the window's). Cancellable
// work stops when the log's keep-running flag is cleared. A second task is refused while one runs.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

class CMainLog;

// Whether Run started the work.
enum class ETaskStart {
  kStarted,
  kBusy,      // a task is still running (or its continuation has not run yet)
  kNoThread,  // the system gave no thread
};

enum class ETaskKind {
  kWaited,       // the work runs to its end; closing the window waits for it
  kCancellable,  // the work polls the log's keep-running flag; Cancel stops it
};

class CTaskRunner : public QObject {
  Q_OBJECT
 public:
  // log: the sink the work writes into; its keep-running flag cancels cancellable work.
  explicit CTaskRunner(CMainLog& log, QObject* parent = nullptr);
  // Cancels cancellable work and waits for any work to end; a continuation not yet run is dropped.
  ~CTaskRunner() override;

  // Runs work on a worker thread; once it has returned, done(result) runs on this object's thread.
  template <class Result, class Work, class Done>
  ETaskStart Run(ETaskKind kind, Work work, Done done) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bPending) return ETaskStart::kBusy;
    m_eKind = kind;
    try {
      m_worker = std::thread([this, work = std::move(work), done = std::move(done)]() mutable {
        auto result = std::make_shared<Result>(work());
        QMetaObject::invokeMethod(
            this,
            [this, result, done = std::move(done)]() mutable {
              Join();
              SetIdle();
              done(std::move(*result));
              emit Finished();
            },
            Qt::QueuedConnection);
      });
    } catch (const std::system_error&) {
      return ETaskStart::kNoThread;
    }
    m_bPending = true;
    return ETaskStart::kStarted;
  }

  // Whether work runs, or has run and its continuation is still to come.
  bool IsRunning() const;
  // Whether the running work stops when cancelled.
  bool IsCancellable() const;
  // Clears the log's keep-running flag when the running work is cancellable; true when it was.
  bool Cancel();
  // Waits for the work to end (its continuation still runs later on this object's thread).
  void Wait();

 signals:
  // After each continuation has run (tests wait on it).
  void Finished();

 private:
  void Join();
  void SetIdle();

  CMainLog& m_log;
  mutable std::mutex m_lock;  // guards what follows
  bool m_bPending = false;    // from Run until the continuation starts
  std::thread m_worker;
  ETaskKind m_eKind = ETaskKind::kWaited;
};
