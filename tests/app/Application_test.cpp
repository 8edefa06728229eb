#include "app/Application.h"

#include <gtest/gtest.h>
#include <time.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppFakes.h"
#include "app/HashWebPassword.h"
#include "core/Clock.h"
#include "core/Error.h"
#include "support/BlackHoleServer.h"
#include "support/ScopedTimeZone.h"
#include "support/TempDir.h"
#include "support/TimeLocale.h"
#include "support/qt/ProcessEventsUntil.h"

namespace velloran::app {
namespace {

using test::Steps;

using velloran::test::ProcessEventsUntil;

class ApplicationTest : public ::testing::Test {
 protected:
  void WriteIni(const std::string& text) { std::ofstream(dir_.File("Velloran.ini")) << text; }
  // Builds the application on the current Velloran.ini; window == false: headless.
  TVelloranApp& Make(bool window) {
    app_.reset();  // one application object at a time (it owns the main-thread wait hook)
    config_ = std::make_unique<ConfigFile>(dir_.File("Velloran.ini"));
    AppParts parts;
    parts.config = config_.get();
    parts.audio = &audio_;
    parts.pluginFolder = pluginFolder_;
    parts.frontEnd = window ? &frontEnd_ : nullptr;
    parts.slotHost = &slots_;
    parts.webServer = &web_;
    parts.httpAlarms = &alarms_;
    parts.asioDrivers = [this] {
      steps_.push_back("AsioDrivers");
      AsioDriverSettings driver;
      driver.bundles = {2, 0};
      return std::vector<AsioDriverSettings>{driver};
    };
    app_ = std::make_unique<TVelloranApp>(parts);
    return *app_;
  }
  void TearDown() override {
    app_.reset();
    SetClock(nullptr);
  }
  bool LogHas(const std::string& text) const {
    for (const std::string& line : app_->Messages().Lines()) {
      if (line.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  velloran::test::TempDir dir_;
  std::string pluginFolder_ = dir_.File("plugins/bass/");
  Steps steps_;
  test::FakeAudioLibrary audio_{steps_};
  test::RecordingFrontEnd frontEnd_{steps_};
  test::RecordingSlots slots_{steps_};
  test::RecordingService web_{steps_, "Web"};
  test::RecordingService alarms_{steps_, "HTTPAlarms"};
  std::unique_ptr<ConfigFile> config_;
  std::unique_ptr<TVelloranApp> app_;
};

TEST_F(ApplicationTest, StartUpOrder) {
  std::filesystem::create_directories(pluginFolder_);
  for (const char* name : {"b.so", "bad.so", "a.so", "readme.txt"}) {
    std::ofstream(pluginFolder_ + name) << "x";
  }
  std::filesystem::create_directories(pluginFolder_ + "dir.so");
  WriteIni("[General]\nSlotCount=2\nAlarmSlotCount=1\nColumnCount=7\n[Webserver]\nPort=8080\n");
  TVelloranApp& app = Make(true);
  bool timersRanEarly = true;
  frontEnd_.onLevelFactor = [&] { timersRanEarly = app.TimTimer().isActive(); };
  app.Create();

  const Steps expected = {"SetTrayIcon",
                          "LoadStatusPictures",
                          "Init 0 44100 0",
                          "Start",
                          "PluginLoad " + pluginFolder_ + "a.so unicode",
                          "PluginLoad " + pluginFolder_ + "b.so unicode",
                          "PluginLoad " + pluginFolder_ + "bad.so unicode",
                          "Message Error loading BASS plugin bad.so: BASS error 41",
                          "CreateSlot 0 full",
                          "CreateSlot 1 full",
                          "CreateSlot 2 alarm",
                          "PlaceSlotButtons",
                          "ShowSettings port=8080",
                          "SetColumnCount 3",
                          "Version " + TVelloranApp::VersionText(),
                          "AsioDrivers",
                          "BuildAsioPage 1",
                          "HTTPAlarms Start",
                          "Caption Sondrel Velloran",
                          "SetLevelFactor"};
  EXPECT_EQ(steps_, expected);
  EXPECT_EQ(app.SlotCount(), 3);
  EXPECT_EQ(app.Settings().columnCount, 3);  // the applied, clamped count is written back
  EXPECT_EQ(app.FullSlotCount(), 2);
  EXPECT_EQ(app.AlarmSlotCount(), 1);
  EXPECT_FALSE(timersRanEarly);
  EXPECT_TRUE(app.TimTimer().isActive());
  EXPECT_TRUE(app.TimSilenceDetection().isActive());
  EXPECT_TRUE(app.TimStreamTitle().isActive());
  EXPECT_FALSE(app.TimCleanup().isActive());
  EXPECT_EQ(app.TimTimer().interval(), 100);
  EXPECT_EQ(app.TimSilenceDetection().interval(), 100);
  EXPECT_EQ(app.TimStreamTitle().interval(), 1000);
  EXPECT_EQ(app.TimCleanup().interval(), 1000);
  EXPECT_NEAR(app.LevelFactor(), 0.85770, 1e-5);
  EXPECT_TRUE(std::string(TVelloranApp::VersionText()).starts_with("Version "));

  // Destruction: alarm worker first, then every slot in index order; each slot's thread logs
  // while the main thread waits for it.
  steps_.clear();
  app.Destroy();
  EXPECT_EQ(steps_, (Steps{"HTTPAlarms Stop", "DestroySlot 0", "DestroySlot 1", "DestroySlot 2"}));
  EXPECT_TRUE(LogHas("Slot 2: stopped"));
  EXPECT_TRUE(LogHas("Velloran stopped"));
}

TEST_F(ApplicationTest, HeadlessZeroSlotsAndPluginErrorInTheLog) {
  std::filesystem::create_directories(pluginFolder_);
  std::ofstream(pluginFolder_ + "bad.so") << "x";
  WriteIni("[General]\nSlotCount=0\n");
  TVelloranApp& app = Make(false);
  app.Create();
  EXPECT_EQ(app.SlotCount(), 0);
  EXPECT_TRUE(LogHas(": Error loading BASS plugin bad.so: BASS error 41"));
  app.timTimerTimer();  // no slots: the timers run without effect
  app.PostStartSlot(0);
  QCoreApplication::processEvents();
  for (const std::string& step : steps_) {
    EXPECT_EQ(step.find("CreateSlot"), std::string::npos);
    EXPECT_EQ(step.find("Enable"), std::string::npos);
  }
}

TEST_F(ApplicationTest, MissingPluginFolderLoadsAndShowsNothing) {
  TVelloranApp& app = Make(true);
  app.Create();
  for (const std::string& step : steps_) {
    EXPECT_FALSE(step.starts_with("PluginLoad") || step.starts_with("Message")) << step;
  }
}

TEST_F(ApplicationTest, FailingSlotDoesNotStopTheOthers) {
  WriteIni("[General]\nSlotCount=3\n");
  slots_.failingSlot = 1;
  TVelloranApp& app = Make(false);
  app.Create();
  EXPECT_TRUE(LogHas(": Error creating slot 1: cannot create"));
  steps_.clear();
  app.Destroy();
  EXPECT_EQ(steps_, (Steps{"HTTPAlarms Stop", "DestroySlot 0", "DestroySlot 2"}));
  EXPECT_TRUE(LogHas(": Error freeing slot 1: no such slot"));
}

TEST_F(ApplicationTest, TimersDriveTheirWork) {
  WriteIni("[General]\nSlotCount=1\n");
  TVelloranApp& app = Make(true);
  app.Create();
  steps_.clear();
  app.timTimerTimer();
  app.timSilenceDetectionTimer();
  app.timStreamTitleTimer();
  EXPECT_EQ(steps_, (Steps{"RepaintTiles", "CheckRotation", "CheckSilence", "CheckStreamTitles"}));

  app.SetCleanupTimerEnabled(true);  // a file rotation
  EXPECT_TRUE(app.TimCleanup().isActive());
  slots_.cleanupWork = true;
  app.timCleanupTimer();
  EXPECT_TRUE(app.TimCleanup().isActive());
  slots_.cleanupWork = false;
  app.timCleanupTimer();
  EXPECT_FALSE(app.TimCleanup().isActive());
}

// An alarm URL is logged and queued for the worker; an empty one does nothing. An e-mail
// that cannot be sent is logged, not raised, unless the caller asks for the error.
TEST_F(ApplicationTest, AlarmCallsAndNotificationEmails) {
  WriteIni("[General]\nSlotCount=0\n[EMail]\nSMTPServer=127.0.0.1\nSMTPPort=1\n");
  TVelloranApp& app = Make(false);
  app.Create();
  std::vector<std::string> queued;
  app.SetHttpAlarmQueue([&queued](const std::string& url) { queued.push_back(url); });
  app.QueueHTTPAlarm("");
  app.QueueHTTPAlarm("http://switcher/alarm?slot=2");
  app.QueueHTTPAlarm("https://ops:s3cret@pager.example/alarm");
  EXPECT_EQ(queued, (std::vector<std::string>{"http://switcher/alarm?slot=2",
                                              "https://ops:s3cret@pager.example/alarm"}));
  EXPECT_TRUE(LogHas(": Making alarm call to https://ops:***@pager.example/alarm"));
  EXPECT_TRUE(LogHas(": Making alarm call to http://switcher/alarm?slot=2"));
  EXPECT_EQ(std::count_if(app.Messages().Lines().begin(), app.Messages().Lines().end(),
                          [](const std::string& line) {
                            return line.find("Making alarm call") != std::string::npos;
                          }),
            2);

  app.SendNotificationEmail("Slot \"A\" SILENCE OK", false);  // port 1: refused
  EXPECT_TRUE(LogHas(": Error sending e-mail: "));
  EXPECT_THROW(app.SendNotificationEmail("Test from Velloran", true), Error);
}

// An alarm e-mail to a server that accepts and never answers: the silence check returns while
// the exchange still runs (on the e-mail worker), the rotation goes on, and closing gives the
// message up.
TEST_F(ApplicationTest, AlarmEmailsNeverHoldUpTheMainThread) {
  velloran::test::BlackHoleServer hole;
  WriteIni("[General]\nSlotCount=1\n[EMail]\nSMTPServer=127.0.0.1\nSMTPPort=" +
           std::to_string(hole.Port()) +
           "\nEncryption=none\nFromAddress=rec@studio.example\nReceipients=ops@example.com\n");
  TVelloranApp& app = Make(false);
  app.Create();
  slots_.emailSubject = "Slot 1: SILENCE DETECTED";
  app.timSilenceDetectionTimer();
  ASSERT_TRUE(hole.WaitForConnections(1, 20000));
  EXPECT_TRUE(hole.PeerConnected(0));  // still waiting for the greeting
  steps_.clear();
  app.timTimerTimer();
  EXPECT_EQ(steps_, (Steps{"CheckRotation"}));
  app.Destroy();
  EXPECT_TRUE(LogHas(": Error sending e-mail: E-mail sending aborted"));
  EXPECT_FALSE(hole.PeerConnected(0));
}

TEST_F(ApplicationTest, LogKeepsAtMost999StampedLines) {
  const velloran::test::ScopedTimeZone tz("CET-1");
  // 2026-12-10 13:03:05 UTC is 14:03:05 in UTC+1.
  SetClock(std::make_shared<ManualClock>(int64_t{1796907785} * 1000));
  TVelloranApp& app = Make(false);
  for (int i = 1; i <= 1000; ++i) {
    app.LogMessage(nullptr, "line " + std::to_string(i));
  }
  const auto& lines = app.Messages().Lines();
  ASSERT_EQ(lines.size(), 999u);
  EXPECT_EQ(lines.front(), "2026-12-10 14:03:05: line 2");
  EXPECT_EQ(lines.back(), "2026-12-10 14:03:05: line 1000");
}

// The log's time stamp is the locale's short date and long time.
TEST_F(ApplicationTest, LogStampFollowsTheTimeLocale) {
  const velloran::test::ScopedTimeLocale german("de_DE.UTF-8");
  if (!german.Active()) {
    GTEST_SKIP() << "no de_DE locale and no locale sources to build it";
  }
  SetClock(std::make_shared<ManualClock>(int64_t{1796907785} * 1000));  // 2026-12-10 13:03:05 Z
  const velloran::test::ScopedTimeZone utc("UTC0");
  TVelloranApp& app = Make(false);
  app.LogMessage(nullptr, "line");
  EXPECT_EQ(app.Messages().Lines().back(), "10.12.2026 13:03:05: line");
}

TEST_F(ApplicationTest, WorkerLogLinesAreShownBeforeTheWorkerGoesOn) {
  TVelloranApp& app = Make(false);
  constexpr int kThreads = 4;
  constexpr int kLines = 50;
  std::atomic<int> finished{0};
  std::atomic<int> returned{0};
  std::atomic<bool> shownBeforeReturn{true};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        app.LogMessage(nullptr, "worker " + std::to_string(t) + " line " + std::to_string(i));
        returned.fetch_add(1);
      }
      finished.fetch_add(1);
    });
  }
  // Whenever a LogMessage has returned, its line is already in the log.
  ASSERT_TRUE(ProcessEventsUntil([&] {
    if (static_cast<int>(app.Messages().Lines().size()) < returned.load()) {
      shownBeforeReturn = false;
    }
    return finished.load() == kThreads;
  }));
  for (auto& worker : workers) {
    worker.join();
  }
  EXPECT_TRUE(shownBeforeReturn.load());
  EXPECT_EQ(app.Messages().Lines().size(), static_cast<size_t>(kThreads * kLines));
}

TEST_F(ApplicationTest, WorkerLoggingWhileTheMainThreadWaitsInDestroy) {
  TVelloranApp& app = Make(false);
  std::atomic<bool> logged{false};
  auto self = std::make_shared<TSimpleThread*>(nullptr);
  TSimpleThread worker(
      true,
      [&, self] {
        while (!(*self)->Terminated()) {
          (*self)->WaitForEvent(1000);
        }
        // Stopping: the main thread is inside Destroy and must take these lines.
        for (int i = 0; i < 3; ++i) {
          app.LogMessage(nullptr, "stopping " + std::to_string(i));
        }
        logged = true;
      },
      "LogOnStop");
  *self = &worker;
  worker.Start();
  worker.Destroy();  // no event loop runs here
  EXPECT_TRUE(logged.load());
  EXPECT_EQ(app.Messages().Lines().size(), 3u);
}

TEST_F(ApplicationTest, StartStopRequestsInArrivalOrder) {
  WriteIni("[General]\nSlotCount=2\nAlarmSlotCount=1\n");
  TVelloranApp& app = Make(true);
  app.Create();
  steps_.clear();
  std::thread poster([&] {
    app.PostStartSlot(0);
    app.PostStopSlot(2);
    app.PostStartSlot(3);   // past the last slot
    app.PostStartSlot(-1);  // SLOT 0 START: 0xFFFFFFFF as unsigned
    app.PostStopSlot(999);
    app.PostStopSlot(1);
    app.PostStartSlot(2);
  });
  poster.join();
  ASSERT_TRUE(ProcessEventsUntil([&] { return steps_.size() >= 8; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(steps_, (Steps{"Enable 0", "UpdateSlotButtons", "Disable 2", "UpdateSlotButtons",
                           "Disable 1", "UpdateSlotButtons", "Enable 2", "UpdateSlotButtons"}));
}

TEST_F(ApplicationTest, CloseQuestionRules) {
  struct Case {
    const char* ini;
    bool window;
    bool endSession;
    bool asked;
  };
  const Case cases[] = {
      {"", true, false, true},
      {"[General]\nCloseConfirmation=OFF\n", true, false, true},
      {"[General]\nCloseConfirmation=0\n", true, false, true},
      {"[general]\ncloseconfirmation=off\n", true, false, false},
      {"[General]\nCloseConfirmation=on\n", true, true, false},  // the session ends
      {"", false, false, false},                                 // headless never asks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    WriteIni(c.ini);
    steps_.clear();
    TVelloranApp& app = Make(c.window);
    app.Create();
    steps_.clear();
    if (c.endSession) {
      app.EndSession();
    } else {
      EXPECT_TRUE(app.RequestClose());
    }
    EXPECT_EQ(!steps_.empty() && steps_.front() == "ConfirmExit", c.asked);
    EXPECT_TRUE(app.Closing());
  }
}

TEST_F(ApplicationTest, CloseRefusedWritesNothing) {
  TVelloranApp& app = Make(true);
  app.Create();
  frontEnd_.answer = false;
  EXPECT_FALSE(app.RequestClose());
  EXPECT_FALSE(app.Closing());
  EXPECT_FALSE(std::filesystem::exists(dir_.File("Velloran.ini")));
}

// The web server's start writes the global sections with the window's bounds of the moment
// (centred); the stored position is applied before that, so it is the one that stays.
TEST_F(ApplicationTest, FirstShowAppliesTheStoredPositionBeforeTheWebServerStarts) {
  WriteIni(
      "[Webserver]\nEnabled=on\n[MainWindowPosition]\nLeft=40\nTop=50\nWidth=600\n"
      "Height=400\n");
  TVelloranApp& app = Make(true);
  app.Create();
  frontEnd_.saveBounds = WindowBounds{1, 2, 454, 504, false};
  web_.onStart = [&app] { app.FlushGlobalConfig(); };
  app.FirstShow();
  const auto applied = std::find_if(steps_.begin(), steps_.end(), [](const std::string& step) {
    return step.rfind("ApplyBounds", 0) == 0;
  });
  ASSERT_NE(applied, steps_.end());
  EXPECT_EQ(*applied, "ApplyBounds 40 50 600 400");
  EXPECT_LT(applied - steps_.begin(),
            std::find(steps_.begin(), steps_.end(), "Web Start") - steps_.begin());
}

// A web server that cannot start at the first show says so: a line on the Messages page and a
// message box once the window is up; a session save request writes the settings and closes
// nothing.
TEST_F(ApplicationTest, FailedWebServerStartIsShownAndASessionSaveClosesNothing) {
  WriteIni("[Webserver]\nEnabled=on\n");
  TVelloranApp& app = Make(true);
  app.Create();
  web_.onStart = [] { throw Error("Port 80 is in use"); };
  app.FirstShow();
  const std::string box = "Message Error starting web server: Port 80 is in use";
  EXPECT_EQ(std::count(steps_.begin(), steps_.end(), box), 0);  // not inside the first show
  QCoreApplication::processEvents();
  EXPECT_EQ(std::count(steps_.begin(), steps_.end(), box), 1);
  EXPECT_TRUE(LogHas("Error starting web server: Port 80 is in use"));

  std::filesystem::remove(dir_.File("Velloran.ini"));
  app.CommitSessionData();
  EXPECT_TRUE(std::filesystem::exists(dir_.File("Velloran.ini")));
  EXPECT_FALSE(app.Closing());
}

TEST_F(ApplicationTest, CloseWritesSettingsBeforeTheWebServerStops) {
  WriteIni("[Webserver]\nEnabled=on\n[MainWindowPosition]\nLeft=40\nTop=50\nMaximized=1\n");
  TVelloranApp& app = Make(true);
  app.Create();
  app.FirstShow();
  app.FirstShow();  // once only
  EXPECT_EQ(std::count(steps_.begin(), steps_.end(), "Web Start"), 1);
  EXPECT_EQ(std::count(steps_.begin(), steps_.end(), "ApplyBounds 40 50 454 504 maximized"), 1);
  std::string enabledAtStop;
  web_.onStop = [&] {
    enabledAtStop = ConfigFile(dir_.File("Velloran.ini")).ReadString("Webserver", "Enabled", "");
  };
  EXPECT_TRUE(app.RequestClose());
  EXPECT_EQ(enabledAtStop, "on");  // so that it starts again at the next start
  EXPECT_FALSE(web_.Running());
}

TEST_F(ApplicationTest, UnwritableConfigurationIsLogged) {
  app_.reset();
  config_ = std::make_unique<ConfigFile>(dir_.File("missing/folder/Velloran.ini"));
  AppParts parts;
  parts.config = config_.get();
  parts.audio = &audio_;
  app_ = std::make_unique<TVelloranApp>(parts);
  app_->Create();
  app_->FlushGlobalConfig();
  EXPECT_TRUE(LogHas(": Unable to write to " + dir_.File("missing/folder/Velloran.ini")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing")));
}

TEST_F(ApplicationTest, RestoreRequestIsLoggedAndShown) {
  TVelloranApp& app = Make(true);
  app.Create();
  steps_.clear();
  app.HandleRestoreRequest();
  EXPECT_EQ(steps_, Steps{"Restore"});
  EXPECT_TRUE(LogHas("Restore requested"));
}

}  // namespace
}  // namespace velloran::app
