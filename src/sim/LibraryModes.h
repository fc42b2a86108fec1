#pragma once
// The library's mode pages 20h (changer options), 21h (library options) and
// 22h (drive set-up) with their current, saved, default and changeable
// values; the reservation and who holds it; and the lab's staging of the
// robot's troubles (moves that need recovery, drives that fail to load).

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// One mode page from its page code byte on (page code, page length,
// parameters); byte i of a page is byte 4 + i of a MODE SENSE(6) reply.
using ModePageBytes = std::vector<uint8_t>;

struct LibraryModes {
  enum Page : size_t { kChangerOptions = 0, kLibraryOptions = 1, kDriveSetup = 2 };
  static constexpr std::array<uint8_t, 3> kPageCodes = {0x20, 0x21, 0x22};
  // Page 20h byte 2 (reply offset 6), bit 7: report recovered errors.
  static constexpr uint8_t kReportRecovered = 0x80;

  // The library a page set is built for: its series and, per drive element,
  // the drive's state code when on and its target id.
  struct Shape {
    bool hSeries = true;
    uint8_t buses = 1;
    std::vector<uint8_t> driveCodes;
    std::vector<uint8_t> driveTargets;
  };
  // A drive element (index from 0) that fails the next `times` loads.
  struct LoadFailure {
    size_t drive = 0;
    uint32_t times = 1;
  };

  // The occurrence-th command of an opcode (counted from when the lab was
  // opened) and the `times` after it answer CHECK CONDITION with this sense
  // (times < 0: every one from then on).
  struct CommandRefusal {
    uint8_t opcode = 0;
    uint32_t occurrence = 1;
    int times = 1;
    uint8_t key = 0, asc = 0, ascq = 0;
    uint32_t seen = 0;
  };

  std::array<ModePageBytes, 3> current, saved, defaults, changeable;
  // Fields the library reports (bus count, temperature, parked) and ignores
  // when a MODE SELECT sends them.
  std::array<ModePageBytes, 3> reported;
  // Drive positions of page 22h (12 on an H-series library, 4 on an Hv).
  size_t drivePositions = 12;
  std::vector<uint8_t> driveCodes;

  // Staged troubles and how far the library has got.
  std::vector<uint64_t> recoveredMoves;      // robot motions (1-based) that need recovery
  std::vector<uint64_t> recoveredSlowInits;  // slow initialisations (1-based) likewise
  std::vector<LoadFailure> loadFailures;
  std::vector<CommandRefusal> refusals;
  // The staged refusal this command meets, if any (counts it).
  const CommandRefusal* RefusalOf(uint8_t opcode);
  // POSITION TO ELEMENT is refused (05/24/00) as by a library that does not
  // position its picker on request.
  bool refusePositioning = false;
  bool refuseReserve = false;  // RESERVE and RELEASE are unknown commands (05/20/00)
  uint64_t motions = 0;
  uint64_t slowInits = 0;

  bool reservedByHost = false;
  std::optional<uint8_t> reservedByOther;  // another initiator's SCSI id

  // Builds the factory pages of a library of this shape; current and saved
  // values start as the defaults.
  void Build(const Shape& shape);
  // The "modePages" object of a library's lab description (current and saved).
  bool Apply(const nlohmann::json& j, const std::string& where, std::string& error);
  // The "faults" object of a library's lab description.
  bool ApplyFaults(const nlohmann::json& j, const std::string& where, std::string& error);
  nlohmann::json Save() const;
  bool Load(const nlohmann::json& j, std::string& error);

  bool ReportRecovered() const { return (current[kChangerOptions][2] & kReportRecovered) != 0; }
  // The state code of drive position t in the current page 22h (0: off).
  uint8_t DriveState(size_t t) const;
  bool Savable(size_t page) const { return page != kDriveSetup; }
  // The page of that code, or -1.
  static int PageIndex(uint8_t code);
};

}  // namespace sim
