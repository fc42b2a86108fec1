// Where a session's devices come from when the command line names none, on a
// machine without SCSI generic devices (an empty sysfs tree), and how a run
// on a simulated lab says so: the main window's title and the run log's
// event headers.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/TempDir.h"
#include "frontends/common/Session.h"
#include "platform/FileLock.h"
#include "ui/HeadlessApplication.h"

namespace frontend {
namespace {

TEST(DeviceSource, WithoutDevicesARunIsRefusedListedOrSimulatedAsAsked) {
  struct Case {
    const char* name;
    bool sim;
    WithoutDevices without;
    bool opens;
    bool simulated;
    bool emptyBus;
  };
  const Case cases[] = {
      {"a device command is refused", false, WithoutDevices::Refuse, false, false, false},
      {"the list shows the empty bus", false, WithoutDevices::EmptyBus, true, false, true},
      {"the desktop program takes the built-in lab", false, WithoutDevices::BuiltinLab, true, true,
       false},
      {"--sim asks for the lab", true, WithoutDevices::Refuse, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::TempDir dir;
    SessionOptions options;
    options.workdir = dir.file("work");
    options.sysfsRoot = dir.file("sys");  // no SCSI generic device anywhere
    options.sim = c.sim;
    options.withoutDevices = c.without;
    std::string error;
    std::unique_ptr<Session> session = Session::Open(options, nullptr, error);
    ASSERT_EQ(session != nullptr, c.opens) << error;
    if (!session) {
      EXPECT_NE(error.find("--sim"), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(session->Simulated(), c.simulated);
    EXPECT_EQ(session->EmptyBus(), c.emptyBus);
    EXPECT_EQ(session->SimulatedNotice(),
              c.simulated ? "simulated: running on the built-in simulated lab, not on a real device"
                          : "");

    ui::HeadlessApplication application(session->Clock());
    ASSERT_TRUE(session->Start(application, error)) << error;
    const std::string title = session->MainWindow().Caption();
    EXPECT_EQ(title.size() > 15 && title.compare(title.size() - 15, 15, "[simulated lab]") == 0,
              c.simulated)
        << title;
    ASSERT_EQ(session->State().LogEventHeader(), 0);
    const std::string log = apptest::ReadFile(session->Workdir() + "/VXOapp.Log");
    EXPECT_EQ(log.find(" (simulated lab)\r\n") != std::string::npos, c.simulated) << log;
    EXPECT_TRUE(session->Finish(error)) << error;
  }
}

// Real devices hold the working directory as a simulated lab does: a second
// program on it, real or simulated, is refused until the first finishes.
TEST(DeviceSource, RealDevicesHoldTheWorkingDirectoryToo) {
  apptest::TempDir dir;
  auto options = [&](bool sim) {
    SessionOptions o;
    o.workdir = dir.path();
    o.sysfsRoot = dir.file("sys");
    o.sim = sim;
    o.withoutDevices = WithoutDevices::EmptyBus;
    return o;
  };
  std::string error;
  std::unique_ptr<Session> real = Session::Open(options(false), nullptr, error);
  ASSERT_TRUE(real) << error;
  const std::string pid = std::to_string(platform::ProcessId());
  struct Case {
    bool sim;
    std::string refusal;
  };
  for (const Case& c :
       {Case{false, "The working directory " + dir.path() + " is in use by another program (pid " +
                        pid + ")."},
        Case{true, "The simulated lab in " + dir.path() + " is already open in this program (pid " +
                       pid + ")."}}) {
    EXPECT_FALSE(Session::Open(options(c.sim), nullptr, error));
    EXPECT_EQ(error, c.refusal);
  }
  ASSERT_TRUE(real->Finish(error)) << error;
  EXPECT_TRUE(Session::Open(options(true), nullptr, error)) << error;
}

}  // namespace
}  // namespace frontend
