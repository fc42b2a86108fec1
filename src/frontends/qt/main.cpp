// vxoapp: the desktop program. The shared front-end session chooses the
// devices (real SCSI generic devices or a simulated lab) and the clock and
// builds the program state and the main window; this program shows it with Qt
// and runs the event loop, or with --screenshot writes pictures of the
// windows and exits.
//
// Time: on real hardware everything runs on the machine's clock. A simulated
// lab runs on a virtual clock that starts at the current time: its device
// operations cost their modelled time without real waiting (a test finishes
// in seconds and reports the modelled figures), while the windows' timers keep
// their real pace whenever no worker runs (IdleTime::FollowRealTime).

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "frontends/common/Session.h"
#include "frontends/qt/QtApplication.h"
#include "frontends/qt/Screenshots.h"

namespace {

std::string Usage() {
  return "Usage: vxoapp [options]\n" + frontend::SessionOptionsHelp(frontend::OptionSet::Interactive) +
         "  --screenshot DIR      write DIR/<window>.png of the main window and of every\n"
         "                        dialog, opened on the selected device, then exit\n"
         "  --exit-when-idle      quit as soon as the main window is up and idle (start-up\n"
         "                        measurements, smoke tests)\n"
         "  --help                this text\n";
}

struct Options {
  frontend::SessionOptions session;
  std::string screenshotDir;
  bool exitWhenIdle = false;
  bool help = false;
};

bool ParseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    if (arg == "--exit-when-idle") {
      o.exitWhenIdle = true;
      continue;
    }
    if (arg == "--screenshot" || arg.rfind("--screenshot=", 0) == 0) {
      if (arg.size() > 12) {
        o.screenshotDir = arg.substr(13);
      } else if (i + 1 < args.size()) {
        o.screenshotDir = args[++i];
      } else {
        error = "--screenshot needs a folder";
        return false;
      }
      if (o.screenshotDir.empty()) {
        error = "--screenshot needs a folder";
        return false;
      }
      continue;
    }
    switch (frontend::ParseSessionOption(args, i, o.session, error, frontend::OptionSet::Interactive)) {
      case frontend::OptionParse::Taken:
        continue;
      case frontend::OptionParse::Error:
        return false;
      case frontend::OptionParse::NotMine:
        error = "unknown option " + arg;
        return false;
    }
  }
  return frontend::CheckSessionOptions(o.session, error);
}

int Fail(const std::string& text, bool gui) {
  std::fprintf(stderr, "vxoapp: %s\n", text.c_str());
  if (gui) QMessageBox::critical(nullptr, app::kAppTitle, QString::fromStdString(text));
  return 1;
}

// The simulated operator's hands and the lab report what they did: on the
// terminal, and once the window is up, in its status bar.
std::atomic<qtfront::QtApplication*> gNoticeTarget{nullptr};

void Notice(const std::string& text) {
  std::fprintf(stderr, "vxoapp: %s\n", text.c_str());
  if (qtfront::QtApplication* app = gNoticeTarget.load()) app->ShowNotice(text);
}

// Quits (as the Quit command does) once the loop has nothing left to do.
void QuitWhenIdle(qtfront::QtApplication& application, ui::Form& mainForm) {
  QTimer::singleShot(0, [&application, &mainForm] {
    if (application.HasPosted() || application.RunningWorkers() > 0 || !mainForm.Showing()) {
      QuitWhenIdle(application, mainForm);
      return;
    }
    mainForm.Close();
  });
}

}  // namespace

int main(int argc, char** argv) {
  // A reader of the output that goes away must not end the program before
  // VXOapp.ini and the lab state are saved.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv, argv + argc);
  Options options;
  std::string error;
  if (!ParseOptions(args, options, error)) {
    std::fprintf(stderr, "vxoapp: %s\n%s", error.c_str(), Usage().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  QApplication qapp(argc, argv);
  const bool gui = options.screenshotDir.empty();

  std::unique_ptr<frontend::Session> session = frontend::Session::Open(options.session, Notice, error);
  if (!session) return Fail(error, gui);
  // The title bar says it too.
  if (session->Simulated()) Notice(session->SimulatedNotice());

  int rc = 0;
  {
    qtfront::QtApplication application(session->Clock(),
                                       qtfront::QtApplication::IdleTime::FollowRealTime);
    // Notices of the start (an interface replaced) also reach the status bar.
    gNoticeTarget.store(&application);
    if (!session->Start(application, error)) {
      gNoticeTarget.store(nullptr);
      return Fail(error, gui);
    }
    if (gui) {
      if (options.exitWhenIdle) QuitWhenIdle(application, session->MainWindow());
      rc = application.Run(session->MainWindow());
    } else {
      const qtfront::ScreenshotResult shots = qtfront::WriteScreenshots(
          application, session->State(), session->MainWindow(), options.screenshotDir);
      for (const std::string& file : shots.files) std::printf("%s\n", file.c_str());
      for (const std::string& e : shots.errors) std::fprintf(stderr, "vxoapp: %s\n", e.c_str());
      const QString missing = qtfront::MissingGlyphs(QStringLiteral("ABCXYZabcxyz0189:&()"));
      if (!missing.isEmpty()) {
        std::fprintf(stderr, "vxoapp: the font cannot draw \"%s\"\n", qPrintable(missing));
        rc = 1;
      }
      if (!shots.errors.empty()) rc = 1;
      session->MainWindow().Close();  // keeps VXOapp.ini as Quit would
    }
    // The main window told the operator already; the exit code tells a script.
    const std::string configError = session->State().ConfigurationSaveError();
    if (!configError.empty()) {
      std::fprintf(stderr, "vxoapp: %s\n", configError.c_str());
      if (rc == 0) rc = 1;
    }
    // The main window and the program state go while the application lives.
    gNoticeTarget.store(nullptr);
    if (!session->Finish(error)) {
      std::fprintf(stderr, "vxoapp: %s\n", error.c_str());
      if (rc == 0) rc = 1;
    }
  }
  return rc;
}
