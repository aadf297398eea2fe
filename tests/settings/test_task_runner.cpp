/*
 * Runs tasks through a CTaskRunner and checks on which thread each half runs, when a second task
 * is refused and what cancelling does. The work runs on its own thread, but its continuation needs
 * the owner's event loop, which the tests turn by hand through WaitFor. Flags captured by
 * reference hold the work in place or record what happened, so each check meets the runner in a
 * known state.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "settings/main_log.h"
#include "settings/task_runner.h"

namespace {

QCoreApplication& App() {
  // Qt keeps references to argc and argv for the application's whole life, so they are static.
  static int argc = 1;
  static char name[] = "test_settings";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app =
      QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
  return *app;
}

bool WaitFor(const std::function<bool()>& done) {
  QElapsedTimer timer;
  // Gives up after 10 seconds; asking done() once more at the end makes a timeout return false.
  timer.start();
  while (!done() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

struct SOutcome {
  std::string sText;
  int nValue = 0;
};

}  // namespace

// The work runs on another thread; its result reaches the continuation on the owner's thread, and
// a second task is refused until that continuation has started.
TEST(TaskRunner, HandsTheResultToTheOwnersThread) {
  App();
  CMainLog log;
  CTaskRunner runner(log);
  // Holds the first task unfinished while the busy and cancel checks run.
  std::atomic<bool> release{false};
  std::thread::id workThread, doneThread;
  SOutcome got;
  bool finished = false;
  QObject::connect(&runner, &CTaskRunner::Finished, [&] { finished = true; });
  const ETaskStart start = runner.Run<SOutcome>(
      ETaskKind::kWaited,
      [&] {
        workThread = std::this_thread::get_id();
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return SOutcome{"hashed", 7};
      },
      [&](SOutcome outcome) {
        doneThread = std::this_thread::get_id();
        got = std::move(outcome);
        // The runner is already free inside the continuation.
        EXPECT_FALSE(runner.IsRunning());
      });
  ASSERT_EQ(start, ETaskStart::kStarted);
  EXPECT_TRUE(runner.IsRunning());
  EXPECT_EQ(runner.Run<int>(
                ETaskKind::kWaited, [] { return 1; }, [](int) { ADD_FAILURE(); }),
            ETaskStart::kBusy);
  EXPECT_FALSE(runner.Cancel()) << "waited-for work is not cancelled";
  // Must come before Wait(), which would otherwise block on work that never ends.
  release = true;
  runner.Wait();
  EXPECT_TRUE(runner.IsRunning()) << "the continuation is still to come";
  ASSERT_TRUE(WaitFor([&] { return finished; }));
  EXPECT_NE(workThread, std::this_thread::get_id());
  EXPECT_EQ(doneThread, std::this_thread::get_id());
  EXPECT_EQ(got.sText, "hashed");
  EXPECT_EQ(got.nValue, 7);
  EXPECT_EQ(runner.Run<int>(
                ETaskKind::kWaited, [] { return 2; }, [&](int v) { got.nValue = v; }),
            ETaskStart::kStarted);
  // Still true from the first task; without the reset WaitFor would return before the 2 arrives.
  finished = false;
  ASSERT_TRUE(WaitFor([&] { return finished; }));
  EXPECT_EQ(got.nValue, 2);
}

// Cancelling clears the log's keep-running flag, which cancellable work polls; a runner that goes
// away stops such work and drops its continuation.
TEST(TaskRunner, CancelStopsCancellableWork) {
  App();
  CMainLog log;
  // Starts as true, so that false can only come from the continuation.
  bool result = true;
  bool finished = false;
  {
    CTaskRunner runner(log);
    QObject::connect(&runner, &CTaskRunner::Finished, [&] { finished = true; });
    // Set before Run, or the work's loop could end without any Cancel.
    log.SetKeepRunning(true);
    ASSERT_EQ(runner.Run<bool>(
                  ETaskKind::kCancellable,
                  [&] {
                    while (log.KeepRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    return false;
                  },
                  [&](bool ok) { result = ok; }),
              ETaskStart::kStarted);
    EXPECT_TRUE(runner.IsCancellable());
    EXPECT_TRUE(runner.Cancel());
    ASSERT_TRUE(WaitFor([&] { return finished; }));
    EXPECT_FALSE(result);

    // The first Cancel cleared the flag, so it is raised again for the second task.
    log.SetKeepRunning(true);
    finished = false;
    ASSERT_EQ(runner.Run<bool>(
                  ETaskKind::kCancellable,
                  [&] {
                    while (log.KeepRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    return true;
                  },
                  [&](bool ok) { result = ok; }),
              ETaskStart::kStarted);
  }  // the destructor cancels and waits
  // Lets events still queued run, so that a continuation merely delayed would not pass for a
  // dropped one.
  QCoreApplication::processEvents();
  EXPECT_FALSE(finished);
  EXPECT_FALSE(log.KeepRunning());
}
