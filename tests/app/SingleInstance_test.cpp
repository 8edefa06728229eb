/*
 * Tests a single-instance guard and the process's signal handling. A first SingleInstance listens
 * under a name taken from the root folder and user. A later instance with the same root hands over
 * to it, and the first one's callback then runs on the event loop. A stale file at that name does
 * not stop Listen. ShutdownSignals sends a stop signal to the event loop once and a SIGHUP reload
 * every time, and a second SIGINT ends the process with kImmediateExitStatus.
 */
#include "app/SingleInstance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <csignal>
#include <fstream>

#include "app/ShutdownSignals.h"
#include "support/TempDir.h"
#include "support/qt/ProcessEventsUntil.h"

namespace velloran::app {
namespace {

using velloran::test::ProcessEventsUntil;

TEST(SingleInstanceTest, SecondStartHandsOverToTheFirst) {
  velloran::test::TempDir dir;
  const std::string root = dir.Path().string() + "/root/";
  SingleInstance first(root);
  int restores = 0;
  ASSERT_TRUE(first.Listen([&] { ++restores; }));

  SingleInstance other(dir.Path().string() + "/other/");
  EXPECT_FALSE(other.HandOverToRunningInstance(500));  // another root folder: nobody there

  SingleInstance second(root);
  EXPECT_TRUE(second.HandOverToRunningInstance());
  // The hand-over call does not run the callback itself. The count rises only while the first
  // instance's events are processed, so the test pumps the loop until the count is seen.
  EXPECT_TRUE(ProcessEventsUntil([&] { return restores == 1; }));
  // A temporary instance, destroyed at once, still hands over, and each hand-over adds exactly one
  // restore.
  EXPECT_TRUE(SingleInstance(root).HandOverToRunningInstance());
  EXPECT_TRUE(ProcessEventsUntil([&] { return restores == 2; }));
}

TEST(SingleInstanceTest, NameDependsOnRootFolderAndUser) {
  EXPECT_NE(SingleInstance::ServerName("/a/"), SingleInstance::ServerName("/b/"));
  // The name of an older running instance must still be found: uid and the first 16 lower-case
  // hexadecimal digits of the root folder's MD5.
  EXPECT_EQ(SingleInstance::ServerName("/a/"),
            QString("velloran-%1-a2c180452d0aaaff").arg(getuid()));
}

TEST(SingleInstanceTest, LeftOverSocketFileIsReplaced) {
  velloran::test::TempDir dir;
  const std::string root = dir.Path().string() + "/crashed/";
  // Puts a plain file where the server's socket would go in the temp folder, as a crashed run
  // would leave it. Listen must then still succeed.
  const QString path = QDir::tempPath() + "/" + SingleInstance::ServerName(root);
  std::ofstream(path.toStdString()) << "stale";
  SingleInstance instance(root);
  int restores = 0;
  ASSERT_TRUE(instance.Listen([&] { ++restores; }));
  EXPECT_TRUE(SingleInstance(root).HandOverToRunningInstance());
  EXPECT_TRUE(ProcessEventsUntil([&] { return restores == 1; }));
}

TEST(ShutdownSignalsTest, SignalArrivesOnTheEventLoopOnce) {
  int received = 0;
  int which = 0;
  {
    ShutdownSignals signalsGuard([&](int signo) {
      ++received;
      which = signo;
    });
    ASSERT_TRUE(signalsGuard.Installed());
    raise(SIGTERM);
    raise(SIGTERM);  // a second SIGTERM is ignored
    EXPECT_TRUE(ProcessEventsUntil([&] { return received > 0; }));
    // One more pass lets any queued second delivery arrive, so the count of 1 checked after the
    // scope shows that the repeat was dropped.
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(received, 1);
  EXPECT_EQ(which, SIGTERM);
}

TEST(ShutdownSignalsTest, SighupReloadsEveryTimeAndNeverStops) {
  int stops = 0;
  int reloads = 0;
  {
    // SIGHUP goes to the second callback. The final counts show that no reload reached the stop
    // callback.
    ShutdownSignals signalsGuard([&](int) { ++stops; }, [&] { ++reloads; });
    ASSERT_TRUE(signalsGuard.Installed());
    raise(SIGHUP);
    EXPECT_TRUE(ProcessEventsUntil([&] { return reloads == 1; }));
    raise(SIGHUP);
    EXPECT_TRUE(ProcessEventsUntil([&] { return reloads == 2; }));
    raise(SIGTERM);  // a stop still comes through after reloads
    EXPECT_TRUE(ProcessEventsUntil([&] { return stops == 1; }));
  }
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(reloads, 2);
}

TEST(ShutdownSignalsDeathTest, SecondSigintDuringShutdownExitsAtOnce) {
  // The threadsafe style re-runs the test binary for the child instead of only forking.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::exit(0) is reached only if the second SIGINT did not end the process, and its status 0
  // then fails the check.
  EXPECT_EXIT(
      {
        ShutdownSignals signalsGuard([](int) {});
        raise(SIGINT);  // the first starts the shutdown (handled later on the event loop)
        raise(SIGINT);  // the second ends the process here
        std::exit(0);
      },
      ::testing::ExitedWithCode(ShutdownSignals::kImmediateExitStatus), "");
}

}  // namespace
}  // namespace velloran::app
