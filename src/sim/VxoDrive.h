#pragma once
// The simulated VXO optical drive (write-once and rewritable discs of 8,192
// bytes per block): inquiry with the vendor fields and pages 80h and C1h,
// capacity, mode pages (header with medium type, caching page 08h), start/stop
// with load and unload, seek, read, write and verify, verify and blank verify,
// erase, cache, reserve and release, 255-byte sense with the calibration
// values, vendor log page 37h (405 counters), text pages 35h, 36h, 38h (the
// power calibration history), 39h and 3Ah, the standard counter pages, defect
// lists and firmware download with restart.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sim/OpticalDrive.h"

namespace sim {

// Word numbers of vendor log page 37h (word k at page bytes 4 + 4k).
namespace page37 {
constexpr int kWords = 405;
constexpr int kWriteCommands = 0;
constexpr int kSectorsWritten = 1;
constexpr int kSectorsVerified = 2;
constexpr int kWriteRelocations = 4;
constexpr int kSlips = 5;
constexpr int kWriteRetries = 6;
constexpr int kVerifyRelocations = 46;
constexpr int kReadCommands = 88;
constexpr int kSectorsRead = 89;
constexpr int kReadRetries = 90;
constexpr int kEccSectors = 94;
constexpr int kCorrectedBytes = 95;
constexpr int kUncorrectedReads = 96;
constexpr int kSeeks = 120;
constexpr int kSeekRetries = 121;
constexpr int kSectorsErased = 140;
// The 16-bit value at page bytes 1708..1709: disc loads since the page was cleared.
constexpr size_t kLoadsOffset = 1708;
constexpr size_t kPageBytes = 1712;
}  // namespace page37

// One power calibration, as page 38h lists it.
struct OpcRecord {
  uint32_t number = 0;
  uint16_t raw = 0;       // "OpcAdj Power", 0.1 mW units
  char side = 'A';
  std::string discSerial;
};

class VxoDrive final : public OpticalDrive {
 public:
  static DriveIdentity DefaultIdentity();

  explicit VxoDrive(DriveIdentity identity = DefaultIdentity(), DriveTiming timing = {});

  std::string Kind() const override { return "vxo"; }

  // Page 37h word k (0..404) and the 16-bit value at bytes 1708..1709.
  uint32_t Counter37(int word) const;
  uint16_t Loads37() const;
  bool WriteCacheEnabled() const;
  void SetWriteCache(bool on);
  // Calibration: the latest raw value (0 before the first) and the history.
  uint16_t LastOpc() const;
  std::vector<OpcRecord> OpcHistory() const;
  // Nominal raw value of a clean lens (default 500 = 50.0 mW).
  void SetOpcNominal(uint16_t raw);

  // Builds a drive from its lab description (keys in docs/sim-drives.md).
  static std::shared_ptr<VxoDrive> FromDescription(const nlohmann::json& d,
                                                   const std::string& where, std::string& error);

 protected:
  bool AcceptsDisc(const Disc& disc, std::string& why) const override;
  void SaveExtra(nlohmann::json& state) const override;
  bool LoadExtra(const nlohmann::json& state, std::string& error) override;
  void OnEvents(const Events& e) override;
  void OnLoad() override;
  void OnCleaned() override;
  void OnCheckCondition(const Cmd& c, uint8_t key, uint8_t asc, uint8_t ascq) override;
  bool ClearLogPage(uint8_t page) override;

 private:
  static const DriveModel& Model();
  static ErrorRates HealthyRates();

  void RequestSense(Cmd& c);
  void Inquiry(Cmd& c);
  void ModeSelect(Cmd& c);
  void ModeSense(Cmd& c);
  void SynchronizeCache(Cmd& c);
  void WriteBuffer(Cmd& c);
  void LogSense(Cmd& c);
  void LogSelectVxo(Cmd& c);
  void ReadDefectData(Cmd& c);
  void WriteAndVerifyVxo(Cmd& c);

  void Calibrate();
  std::vector<std::string> TextChunks(uint8_t page) const;
  void AddEvent(const char* text);

  std::array<uint32_t, page37::kWords> words_{};
  uint16_t loads37_ = 0;
  uint16_t opcNominal_ = 500;
  uint32_t dirt_ = 40;              // lens dirt: one step per 2,000 blocks moved since cleaning
  uint32_t dirtBlocks_ = 0;
  bool calibrationDue_ = true;
  uint32_t opcCount_ = 0;
  std::deque<OpcRecord> opc_;
  std::deque<std::string> errors35_;
  std::deque<std::string> events36_;
  uint32_t cleanings_ = 0;
  uint32_t firmwareUpdates_ = 0;
  uint64_t powerOnMs_ = 0;
  // A text page that lies about its size (0: none): it claims 65,535 chunks
  // and fills each with text from end to end.
  uint8_t runawayPage_ = 0;
};

}  // namespace sim
