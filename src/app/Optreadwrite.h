#pragma once
// The main window: the menu through which every dialog is opened, the status
// bar with the selected device and interface, and the three timers through
// which workers hand work back to the user-interface thread.

#include <cstdint>
#include <string>

#include "app/AppState.h"
#include "ui/Form.h"

namespace app {

// Picture of the main window; the front ends draw it.
inline constexpr char kMainImageName[] = "VXOappMain";

// One entry of the main menu. Top-level items have no parent. An item opens
// the dialog of `dialog` (registered in AppState by that class name), or
// runs the menu command registered under its name, or one of the window's
// own commands (Read Capacity, Request Sense, Test Unit Ready, Help, Quit).
struct MenuEntry {
  const char* parent;  // nullptr: an item of the menu bar
  const char* name;
  const char* caption;
  const char* shortcut;
  const char* dialog;  // nullptr: no dialog
};

// The whole menu in order (the 24 caption-less spacers included).
const std::vector<MenuEntry>& MainMenuEntries();

// "Host Adapter:  0      SCSI Id:  3      LUN:  0         SCSI Interface:  SPTI",
// with "          Buffer Allocated: 0x10000 bytes." when bufferSize is not 0.
std::string StatusBarText(device::DeviceAddress address, bool useSpti, uint32_t bufferSize);

class TOptReadWriteForm1 : public ui::Form, public Shell {
 public:
  explicit TOptReadWriteForm1(AppState& state);
  ~TOptReadWriteForm1() override;

  AppState& State() { return state_; }

  ui::Control& Bevel1;
  ui::Control& Image1;
  ui::Control& StatusBar1;
  ui::Timer& StlTimer;
  ui::Timer& ErrTimer;
  ui::Timer& BasicPerfTimer;

  // Shell
  void UpdateStatusBar(bool withBufferSize) override;
  void StartErrTimer() override;
  void StartBasicPerfTimer() override;

  // Enables each menu item whose dialog or command exists (call after
  // registering more dialogs).
  void RefreshMenu();

  // Menu commands of the window itself.
  void ReadCapacity1Click();
  void RequestSense1Click();
  void TestUnitReady1Click();
  void HelpClick();
  void Quit1Click();

  void StlTimerTimer();
  void ErrTimerTimer();
  void BasicPerfTimerTimer();

  void FormActivate() override;
  void FormClose() override;

 private:
  void MenuClick(const MenuEntry& entry);
  bool OwnCommand(const std::string& name);

  AppState& state_;
  bool activated_ = false;
};

}  // namespace app
