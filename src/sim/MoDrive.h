#pragma once
// The simulated magneto-optical drive: 48-byte inquiry, capacity of 512, 1,024
// or 2,048-byte blocks, start/stop, seek, read, erase, write and verify (with
// its erase pass), verify and blank verify, the error-counter log pages 02h,
// 03h, 05h, 33h and 34h cleared by LOG SELECT, and firmware download through
// CHANGE DEFINITION, WRITE BUFFER mode 2 and the commit of mode 5 buffer 1Ch.

#include <memory>
#include <string>

#include "sim/OpticalDrive.h"

namespace sim {

class MoDrive final : public OpticalDrive {
 public:
  static DriveIdentity DefaultIdentity();

  explicit MoDrive(DriveIdentity identity = DefaultIdentity(),
                   DriveTiming timing = DriveTiming::MoDefaults());

  std::string Kind() const override { return "mo"; }
  // CHANGE DEFINITION with the download keyword switched the drive to download.
  bool InDownloadDefinition() const;

  static std::shared_ptr<MoDrive> FromDescription(const nlohmann::json& d,
                                                  const std::string& where, std::string& error);

 protected:
  bool AcceptsDisc(const Disc& disc, std::string& why) const override;
  void SaveExtra(nlohmann::json& state) const override;
  bool LoadExtra(const nlohmann::json& state, std::string& error) override;

 private:
  static const DriveModel& Model();
  static ErrorRates HealthyRates();

  void Inquiry(Cmd& c);
  void RequestSense(Cmd& c);
  void WriteBuffer(Cmd& c);
  void ChangeDefinition(Cmd& c);
  void LogSense(Cmd& c);

  bool download_ = false;
};

}  // namespace sim
