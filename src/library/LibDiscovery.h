#pragma once
// What the two library tests (the functional test and the BP/clean/OPC test)
// find out about a library when their dialogs open, built once for both:
//
//   * the library's inquiry: device type, model code, vendor, product and
//     firmware revision (the model code decides the door and the element
//     initialisation);
//   * its serial number and its readiness;
//   * the number of SCSI buses (changer options page 20h);
//   * the drive elements as read (element address, ID valid and SCSI id, on
//     another bus, the flags byte, full, source, invert, the last byte that
//     names the drive's kind);
//   * the host adapter of the drives that sit on another bus than the
//     library. Only the third and the fifth drive are probed; what is found
//     goes to fixed groups of drives (two buses: drives 3, 4, 7, 8, 11, 12
//     take drive 3's; three buses: drives 3, 4, 9, 10 take drive 3's and
//     drives 5, 6, 11, 12 drive 5's). With three buses drive 5 is switched
//     off (drive set-up page 22h) while drive 3 is probed, and switched back
//     on afterwards whether an adapter answered or not.
//
// A probe is a TEST UNIT READY (the functional test: 0 or CHECK CONDITION
// means a drive answers) or an INQUIRY (the BP/OPC test: an optical memory
// device answers). Everything runs on the thread that calls it; what the
// operator is to see goes to a DiscoveryObserver.
//
//   LibraryDiscovery d(state, sense, observer);
//   LibraryIdentity id;
//   if (d.Inquire(56, id) == 0 && id.IsLibrary()) ...
//   std::vector<DriveDescriptor> drives;
//   d.ReadDrives(false, buffer, size, drives);
//   d.ProbeColumn(2, drives, buses, BusProbe::TestUnitReady, hostAdapters);

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "commands/ElementStatus.h"
#include "device/Sense.h"

namespace library {

using device::StatusCode;

// The drive columns of the library test dialogs (one per drive element).
inline constexpr size_t kDriveColumns = 12;

struct LibraryIdentity {
  uint8_t peripheralType = 0xFF;  // byte 0 bits 4-0
  commands::LibraryModelCode model;
  std::string vendor;    // bytes 8-15, trailing characters below '0' cut
  std::string product;   // bytes 16-31, the same
  std::string revision;  // bytes 32-35, as received

  bool IsLibrary() const { return peripheralType == 0x08; }
  // The door is opened and closed around discs the operator brings.
  bool HasDoor() const { return !model.IsHvSeries(); }
};

// One drive element as the library reports it.
struct DriveDescriptor {
  uint16_t address = 0;
  uint8_t flags = 0;  // byte 2 whole
  bool full = false;
  bool idValid = false;
  bool notBus = false;  // on another SCSI bus than the library
  uint8_t scsiId = 0;
  bool sourceValid = false;
  bool invert = false;
  uint16_t source = 0;
  uint8_t lastByte = 0;  // the descriptor's last byte: 0 MO, otherwise VXO
};

// Both tests' probes of a drive on another bus.
enum class BusProbe {
  TestUnitReady,  // TEST UNIT READY answers 0 or CHECK CONDITION
  Inquiry,        // INQUIRY answers an optical memory device (type 7)
};

// A library command sent again once when it ends with UNIT ATTENTION (the
// library reports its door or IE port used, or its reset, on the next
// command, which it then has not carried out).
inline StatusCode AfterUnitAttention(uint8_t* sense, const std::function<StatusCode()>& command) {
  device::ClearSense(sense);
  const StatusCode s = command();
  if (!device::CheckedWith(s, sense, device::kUnitAttention)) return s;
  device::ClearSense(sense);
  return command();
}

class DiscoveryObserver {
 public:
  virtual ~DiscoveryObserver() = default;
  // The dialog's status line.
  virtual void Status(const std::string& text) = 0;
  // Waits `ms` milliseconds; false when the wait was cut short (abort).
  virtual bool Wait(uint64_t ms) = 0;
};

// The run log's lines for a drive command that failed during the drive
// identification of both tests: "\r\nDrive <number> <what> Failed, 0x<status>"
// and the sense line (key, ASC and ASCQ, then bytes 18-21 as far as the
// drive sent them).
std::string DriveFailureLines(int number, const char* what, StatusCode status,
                              const uint8_t* sense);

// Text of a device's inquiry field with its trailing characters below '0'
// (blanks, NULs, control bytes) cut.
std::string TrimmedField(const uint8_t* data, size_t received, size_t offset, size_t count);

class LibraryDiscovery {
 public:
  // sense: the buffer the commands fill. The library is the selected device.
  LibraryDiscovery(app::AppState& state, uint8_t* sense, DiscoveryObserver& observer);

  device::DeviceAddress Library() const { return library_; }

  // INQUIRY of `allocation` bytes (18 counts as success) into `out`.
  StatusCode Inquire(uint8_t allocation, LibraryIdentity& out);
  // The library's serial number (unit serial number page).
  StatusCode Serial(std::string& serial);
  // TEST UNIT READY up to `polls` times, 500 ms apart: 0, or
  // kLibraryNotReady (also when the wait was cut short).
  StatusCode WaitReady(int polls);
  // The first steps of both dialogs' opening: the library's inquiry (56
  // bytes; another device type gives kNotALibrary), its serial number and
  // its readiness ("Wait for Library Ready"). `failure` gets the text of the
  // step that failed.
  StatusCode Open(LibraryIdentity& id, std::string& serial, int readyPolls, std::string& failure);
  // Changer options page 20h, 14 bytes: the number of SCSI buses (offset 8
  // bits 2-0).
  StatusCode BusCount(uint8_t& buses);
  // The drive elements (at most 12), with or without volume tags, read into
  // the caller's transfer buffer. Descriptors beyond twelve are left out and
  // counted in `more`.
  StatusCode ReadDrives(bool volumeTags, void* buffer, uint32_t size,
                        std::vector<DriveDescriptor>& out, size_t* more = nullptr);

  // The host adapter discovery for drive column `column` (2 or 4; any other
  // does nothing) when that drive is on another bus: the adapter found goes
  // into hostAdapters for the column's group. `failure` receives the text of
  // a step that ends the set-up; a failed switch back of drive 5 only goes
  // to the status line. Returns the failing status, else 0.
  StatusCode ProbeColumn(size_t column, const std::vector<DriveDescriptor>& drives,
                         uint8_t buses, BusProbe probe,
                         std::array<uint8_t, kDriveColumns>& hostAdapters, std::string& failure);

  // The drives that take the adapter found for drive 3 (column 2) or drive 5
  // (column 4), as columns.
  static std::vector<size_t> GroupOf(size_t column, uint8_t buses);

 private:
  // Candidate adapters of a probe, in order.
  std::vector<uint8_t> Candidates(BusProbe probe, int skipOther) const;
  bool Answers(BusProbe probe, uint8_t hostAdapter, uint8_t target, int tries);
  // Drive set-up page 22h: the state byte of drive 5 is read and set.
  StatusCode SwitchDriveFive(bool off, std::string& failure);

  app::AppState& state_;
  uint8_t* sense_;
  DiscoveryObserver& observer_;
  device::DeviceAddress library_;
  std::vector<uint8_t> page22_;  // page 22h as read when drive 5 was switched off
  uint8_t driveFiveState_ = 0;
  int foundForDriveThree_ = -1;
};

}  // namespace library
