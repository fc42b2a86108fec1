#pragma once
// Modelled durations of a simulated drive. Every duration a command takes is
// charged to the clock passed to Execute, so a run on a VirtualClock measures
// exactly these figures. A lab file may override any field ("timing" object,
// keys as the field names).

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace sim {

struct DriveTiming {
  uint32_t loadMs = 3500;           // START STOP UNIT load (LoEj + Start)
  uint32_t unloadMs = 2500;         // START STOP UNIT unload (LoEj, no Start)
  uint32_t startMs = 2000;          // spin up a loaded disc (Start only)
  uint32_t stopMs = 1500;           // spin down (no LoEj, no Start)
  uint32_t insertReadyMs = 4000;    // becoming ready after a disc is inserted
  uint32_t cleanMs = 12000;         // cleaning cycle with a cleaning disc
  uint32_t trackToTrackMs = 3;      // shortest seek (1 block)
  uint32_t fullStrokeMs = 60;       // seek across the whole disc
  uint32_t restartMs = 20000;       // no answer after a firmware commit
  uint32_t selectionTimeoutMs = 250;// a command to a vanished device
  uint32_t commandOverheadUs = 0;   // every command
  uint32_t syncMs = 5;              // SYNCHRONIZE CACHE with data cached
  double readMBps = 12.0;           // media rate of READ, 1 MB = 2^20 bytes
  double writeMBps = 6.0;           // media rate of WRITE AND VERIFY (both passes)
  double verifyMBps = 12.0;         // VERIFY
  double eraseMBps = 12.0;          // ERASE
  double busMBps = 40.0;            // READ BUFFER / WRITE BUFFER over the bus

  // Seek time between two LBAs of a disc with the given last LBA:
  // 0 for no move, else trackToTrack + (fullStroke - trackToTrack) *
  // sqrt(distance / lastLba), rounded to the nearest millisecond.
  uint32_t SeekMs(uint32_t from, uint32_t to, uint32_t lastLba) const;
  // Microseconds to move `bytes` at `mbps` (2^20 bytes per MB).
  static uint64_t TransferUs(uint64_t bytes, double mbps);

  // Overrides fields from a "timing" object; unknown key or bad value gives
  // false and "<where>.<key>: ...".
  bool Apply(const nlohmann::json& j, const std::string& where, std::string& error);
  nlohmann::json ToJson() const;

  // The MO drive's defaults (slower start/stop, its own seek figures).
  static DriveTiming MoDefaults();
};

}  // namespace sim
