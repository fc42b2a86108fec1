#pragma once
// The run of the library functional test (the dialog is LibFunForm.h).
//
// Set-up (LibFunTest.cpp): error checking on (page 20h), the slots, the IE
// port and the pickers read, discs left in a picker or a drive put back
// where the operator says, every drive identified. Then a sequence per drive
// kind (LibFunStages.cpp): InsertTestDisc brings the operator's test disc
// from the IE port into picker 0; RunDriveBasicPerformance loads it into each
// drive of the kind and has the main window run the drive's basic
// performance test; RunCycleExercise moves user and test discs between the
// test slots, the pickers and the drives for a number of cycles and minutes;
// ReturnTestDisc gives the disc back through the IE port. A summary ends the
// run: passed (green), drives failed (fuchsia), failed (red), aborted (gray).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/WorkerDialog.h"
#include "commands/ElementStatus.h"
#include "commands/TestPattern.h"
#include "library/LibDiscovery.h"
#include "library/LibFunForm.h"

namespace library {

// The slot table of the test: 640 entries; entry i is the slot with element
// address i + 1.
inline constexpr size_t kFunSlots = 640;
inline constexpr uint16_t kNoTestSlot = 0xFFFF;
// The data buffer of the test and of its dialog's opening.
inline constexpr uint32_t kFunBufferSize = 65536;
// Readiness polls of the library (half a second apart) before the test
// gives up.
inline constexpr int kFunReadyPolls = 180;
// The text of a counter or cell not known yet.
inline constexpr char kFunBlank[] = "  ";

struct SlotCount {
  unsigned slots = 0, vxo = 0, mo = 0;
  size_t more = 0;  // descriptors beyond the table
};

struct FunSlot {
  uint8_t media = 0xFF;  // MediaTypeCode, FFh when empty
  uint8_t state = 0;     // 0 empty, 2 full
  uint16_t address = 0;
};

// READ ELEMENT STATUS of the slots (640 asked): counted into `count`; each
// slot into `table` when given (at most 640; more are counted as `more`).
StatusCode ReadSlots(app::AppState& state, uint8_t* sense, bool volumeTags, void* buffer,
                     uint32_t size, std::array<FunSlot, kFunSlots>* table, SlotCount& count);

// The four test slots for a library of `slots` slots (indices from 0;
// kNoTestSlot for none); false when the library is not one of the known
// sizes.
bool TestSlotTable(unsigned slots, std::array<uint16_t, 4>& row);

// Barcode texts of picker 0's descriptor (the reply as received): primary
// and secondary, at most 15 characters each, control bytes shown as '.'.
// A descriptor of 20 bytes or less, or one whose byte 16 is 0, has none
// ("No Barcode").
void PickerBarcodes(const uint8_t* reply, size_t received, std::string& primary,
                    std::string& secondary);

enum class DriveKind { Vxo, Mo };

class LibFunTest {
 public:
  LibFunTest(TLibFunForm& form, app::RunScope& run);
  void Execute();

 private:
  struct Drive {
    uint8_t hostAdapter = 0;
    uint8_t scsiId = 0;
    uint8_t kind = 0xFF;  // page 22h state, or the media type of a disc found in it
    uint16_t address = 0;
    StatusCode failure = 0;
    std::string serial;
    std::string message;  // of a failed basic performance test
  };
  struct Picker {
    uint8_t media = 0xFF;
    uint16_t address = 0;
  };

  // ---- set-up (LibFunTest.cpp)
  StatusCode SetUp();
  StatusCode ReadLibrary();
  StatusCode ErrorChecking(bool on);
  StatusCode ReadPickers();
  StatusCode UnloadPicker(const commands::ElementDescriptor& d, size_t index);
  StatusCode ReadDriveKinds();
  StatusCode ReadDrives();
  StatusCode PreLoadedDrive(size_t column, const DriveDescriptor& d);
  void Identify(size_t column);
  bool SourceSlot(bool sourceValid, uint16_t source) const;
  void MarkSlotFull(uint16_t address, uint8_t media);
  void ShowCounts();
  StatusCode Sequences();
  void Summary(StatusCode code);

  // ---- stages (LibFunStages.cpp)
  StatusCode InsertTestDisc(DriveKind kind);
  StatusCode TakeTestDisc(DriveKind kind);
  StatusCode WaitDriveReady(size_t column);
  StatusCode RunDriveBasicPerformance(DriveKind kind);
  StatusCode DriveBasicPerformance(DriveKind kind, size_t column);
  StatusCode RunCycleExercise(DriveKind kind);
  StatusCode SlotVisit(uint16_t slotIndex);
  StatusCode DriveVisit(size_t column);
  StatusCode ReturnTestDisc();
  StatusCode Door(bool open, const char* failure);

  // ---- shared steps
  // MOVE MEDIUM; a recovered move is counted, logged with `recovered` and
  // done; a failure sets `failure` as the result text.
  StatusCode Move(uint16_t transport, uint16_t source, uint16_t destination, bool invert,
                  const std::string& recovered, const std::string& failure);
  // POSITION TO ELEMENT slot `slot`; the library's refusal with ILLEGAL
  // REQUEST 24h is no failure.
  StatusCode Position(const std::string& text, uint16_t slot, bool invert);
  uint16_t DrawSlot();
  bool TakesPart(size_t column, DriveKind kind) const;
  bool TimeUp();
  StatusCode Fail(StatusCode code, std::string text) {
    result_ = text.substr(0, 81);
    return code;
  }
  void Log(const std::string& text) { state_.AppendRunLog(text); }
  void Status(const std::string& text) { form_.StatusST.SetText(text); }
  void Tell(const std::string& text) {
    Status(text);
    Log(text);
  }
  device::DeviceAddress DriveAddress(size_t column) const {
    return {drives_[column].hostAdapter, drives_[column].scsiId, lib_.lun};
  }
  void ShowDriveResults();

  TLibFunForm& form_;
  app::RunScope& run_;
  app::AppState& state_;
  uint8_t* sense_;
  device::DeviceAddress lib_;
  std::string logFile_;

  std::array<FunSlot, kFunSlots> slots_{};
  std::array<Picker, 2> pickers_{};
  uint16_t iePort_ = 0;
  std::array<Drive, kDriveColumns> drives_{};
  unsigned numSlots_ = 0, vxoDrives_ = 0, moDrives_ = 0, fullSlots_ = 0, vxoDiscs_ = 0,
           moDiscs_ = 0, moves_ = 0, recovered_ = 0;
  commands::LibraryModelCode model_;
  bool bpStage_ = false, cycleStage_ = false;
  std::string primary_, secondary_, discSerial_;
  std::string result_;  // FunctionalTestResultText

  // The cycle exercise.
  commands::TestPattern pattern_;
  uint64_t startSeconds_ = 0;
  unsigned cycles_ = 0, cycle_ = 0;
  double minutes_ = 0, elapsed_ = 0;
  std::array<uint16_t, 4> testSlots_{};
};

}  // namespace library
