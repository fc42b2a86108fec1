#pragma once
// The library's firmware and protected settings: the vendor E0h commands
// (unlock, configuration), WRITE BUFFER of the serial number and of a new
// firmware image, and the restart that follows a complete image.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sim {

// A new firmware image travels in blocks of this size.
inline constexpr uint32_t kLibraryFirmwareBlock = 258;

struct LibraryFirmware {
  struct Bank {
    std::string revision;
    uint16_t check = 0;     // calculated over the bank
    uint16_t expected = 0;  // carried by the image
  };

  // Lab settings ("firmware" object).
  uint32_t imageBlocks = 1365;         // blocks of a complete image
  std::string newRevision;             // revision a new image brings ("": its header's)
  uint32_t selectionTimeoutMs = 250;   // a command that nobody answers
  uint32_t updateMs = 30000;           // no answer after a complete image
  uint32_t restartReadyMs = 10000;     // then NOT READY, becoming ready
  uint32_t powerCycleMs = 5000;        // the operator's power cycle after a model change
  bool neverCompletes = false;         // takes blocks for ever
  std::optional<uint32_t> failAtBlock; // that block gets a CHECK CONDITION
  std::array<uint8_t, 3> failSense{0x04, 0x44, 0x00};
  bool neverReady = false;             // a restart that never becomes ready
  bool serialNoAnswer = false;         // the serial number write ends in a selection time-out

  // State.
  std::array<Bank, 2> banks;
  bool banksSet = false;
  uint8_t nextBank = 0;  // the bank the next image goes into
  uint32_t downloads = 0;
  bool unlocked = false;
  std::vector<uint8_t> image;       // the image collected so far
  uint64_t silentUntilMs = 0;       // no answer before this time
  bool restarting = false;          // a restart or power cycle is under way
  bool attentionPending = false;    // UNIT ATTENTION 29h once ready again
  std::optional<uint8_t> pendingModel;  // configuration value 1..4, at the next power-on
  // The settings the library keeps over the lab's description.
  std::optional<std::string> serial, product, revision;
  std::optional<uint8_t> modelCode;
  std::optional<uint32_t> slots;

  uint32_t ImageBytes() const { return imageBlocks * kLibraryFirmwareBlock; }
  // Both banks hold `revision` unless the lab staged them.
  void Seed(const std::string& running);

  // The "firmware" object of a library's lab description.
  bool Apply(const nlohmann::json& j, const std::string& where, std::string& error);
  nlohmann::json Save() const;
  bool Load(const nlohmann::json& j, std::string& error);
};

}  // namespace sim
