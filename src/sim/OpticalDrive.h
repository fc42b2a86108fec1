#pragma once
// What the simulated VXO and MO drives share: the disc slot and the operator's
// hands, readiness (no disc, unit attention, becoming ready, cleaning), the
// block commands on the disc, modelled durations charged to the clock,
// injected faults, the standard error-counter log pages, firmware restart and
// the vanished state.
//
// Each drive guards its state with its own mutex. Commands are serialised by
// a second mutex that is held while the modelled time is charged, so a reader
// of the state (the user-interface thread) never waits for a long command.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/BigEndian.h"
#include "sim/CommandGate.h"
#include "sim/DeviceCommand.h"
#include "sim/Disc.h"
#include "sim/DriveFaults.h"
#include "sim/DriveTiming.h"
#include "sim/LabDevice.h"

namespace sim {

class JsonReader;

// Identification strings of a drive.
struct DriveIdentity {
  std::string vendor;      // inquiry bytes 8..15
  std::string product;     // bytes 16..31
  std::string revision;    // bytes 32..35, the firmware revision
  std::string dateCode;    // VXO bytes 36..39
  std::string serial;      // unit serial number (page 80h); VXO bytes 40..49
  std::string identifier;  // VXO bytes 50..55
  std::string vendorText;  // MO bytes 36..43
  uint8_t byte44 = 0;      // MO byte 44
  std::string deviceName;  // class driver's device name ("sdb"); empty: not claimed
};

// Where the disc in the drive is.
enum class MediaState : uint8_t {
  Empty,    // no disc
  Ejected,  // a disc sits in the drive unloaded (after an unload)
  Stopped,  // loaded, not spinning
  Ready,    // loaded and spinning (or coming ready)
};

// Counters of one standard error-counter log page (02h write, 03h read,
// 05h verify, 33h erase, 34h blank verify): parameters 0001h, 0002h, 0003h,
// 0005h (48-bit) and 0006h.
struct ErrorCounterPage {
  uint32_t retries = 0;      // 0001h errors corrected with possible delays
  uint32_t rereads = 0;      // 0002h total rewrites or rereads
  uint32_t corrected = 0;    // 0003h total errors corrected
  uint64_t bytes = 0;        // 0005h total bytes processed
  uint32_t uncorrected = 0;  // 0006h total uncorrected errors
};

class OpticalDrive : public LabDevice {
 public:
  ~OpticalDrive() override;

  // The operator's hands (and a library's picker).
  // Puts a disc into the empty drive; it loads by itself: the next command
  // gets UNIT ATTENTION (28h), then NOT READY 04h/01h until the load time has
  // passed (a cleaning disc cleans instead). False with a message when the
  // drive holds a disc or does not take this kind of disc.
  bool InsertDisc(std::shared_ptr<Disc> disc, std::string& error);
  // Takes the disc out (loaded or ejected); nullptr when there is none.
  std::shared_ptr<Disc> RemoveDisc();
  bool HasDisc() const;
  std::shared_ptr<Disc> CurrentDisc() const;
  MediaState Media() const;

  // A drive that vanished does not answer (selection time-out) until it is
  // back. Vanished() is also true while the drive is switched off.
  void SetVanished(bool vanished);
  bool Vanished() const;
  // The drive's power, switched by its library: a drive switched off does
  // not answer; switched on again it starts as after power-on (UNIT
  // ATTENTION 29h, a loaded disc spins up). Kept in the saved state.
  void SetPowered(bool powered);
  bool Powered() const;

  // Faults and rates; the rates' generator restarts from their seed.
  void SetFaults(const FaultSet& faults);
  FaultSet Faults() const;
  void AddMediumError(const MediumErrorFault& fault);
  void AddRecoveredError(const RecoveredErrorFault& fault);
  void AddCommandFault(const CommandFault& fault);
  void SetRates(const ErrorRates& rates);
  // A pending UNIT ATTENTION for the next command (ASC 29h: power on, reset).
  void RaiseUnitAttention(uint8_t asc = 0x29, uint8_t ascq = 0x00);

  DriveTiming Timing() const;
  void SetTiming(const DriveTiming& timing);
  DriveIdentity Info() const;
  std::string Revision() const;
  // The standard error-counter page (02h, 03h, 05h, 33h, 34h); zeros for others.
  ErrorCounterPage CounterPage(uint8_t page) const;
  // Number of commands executed (those that reached the drive).
  uint64_t CommandCount() const;

  platform::TargetInfo Identity() const override;
  void Execute(const platform::ScsiRequest& request, platform::ScsiResult& result,
               platform::Clock& clock) final;
  nlohmann::json SaveState() const override;
  bool LoadState(const nlohmann::json& state, std::string& error) override;

 protected:
  // One command on its way through the drive.
  using Cmd = DeviceCommand;
  using Handler = void (OpticalDrive::*)(Cmd&);
  struct HandlerEntry {
    uint8_t opcode;
    Handler handler;
  };
  // What sets a kind of drive apart that is data (it outlives the drive).
  struct DriveModel {
    std::span<const HandlerEntry> handlers;  // the commands it answers
    // The rates of a drive in good health, the default of a drive built from
    // its description.
    ErrorRates healthyRates;
    // The parameter length a LOG SELECT list gives each of its parameters.
    uint8_t logSelectParameterLength;
    // A firmware image for it carries this and its 4-character revision in
    // bytes 0..7.
    const char* imageMagic;
  };

  OpticalDrive(const DriveModel& model, DriveIdentity identity, DriveTiming timing);

  // Reads what a drive's own description keys (`ownKeys`) give into the
  // identity and the drive's own settings; false with the reader's message.
  // Called with the state lock held.
  using OwnDescription = std::function<bool(JsonReader& r, DriveIdentity& identity)>;
  // Applies a lab description: the keys both drives share, then the drive's
  // own. False with a message naming the place on a bad description.
  bool ApplyDescription(const nlohmann::json& d, const std::string& where, std::string& error,
                        std::initializer_list<const char*> ownKeys, const OwnDescription& readOwn);

  // Derived drives: the discs they take and what they add to the state.
  virtual bool AcceptsDisc(const Disc& disc, std::string& why) const = 0;
  virtual void SaveExtra(nlohmann::json& state) const = 0;
  virtual bool LoadExtra(const nlohmann::json& state, std::string& error) = 0;
  // Counted events of the medium commands, for a drive's own counters.
  struct Events {
    uint32_t blocksWritten = 0, blocksRead = 0, blocksVerified = 0, blocksErased = 0,
             blocksBlankVerified = 0;
    uint32_t verifyPassBlocks = 0;  // verified by the pass of WRITE AND VERIFY
    uint32_t writeRelocations = 0, slips = 0, verifyRelocations = 0, writeRetries = 0,
             readRetries = 0, eccSectors = 0, correctedBytes = 0, verifyRetries = 0,
             eraseRetries = 0, blankRetries = 0, seeks = 0, readErrors = 0, writeErrors = 0,
             verifyErrors = 0;
  };
  virtual void OnEvents(const Events&) {}
  // LOG SELECT of one page (0xFF: every page); false for a page it does not keep.
  virtual bool ClearLogPage(uint8_t page);
  // A disc was loaded or the firmware restarted: calibration is due again.
  virtual void OnLoad() {}
  // A cleaning disc finished its cycle.
  virtual void OnCleaned() {}
  // A check condition went out (for an error history).
  virtual void OnCheckCondition(const Cmd&, uint8_t /*key*/, uint8_t /*asc*/, uint8_t /*ascq*/) {}
  // The revision a firmware image for this drive carries ("" when it is not
  // one, or the revision is not printable).
  std::string ImageRevision(const std::vector<uint8_t>& image) const;

  // Shared command handlers.
  void TestUnitReady(Cmd& c);
  void ReadCapacity(Cmd& c);
  void StartStopUnit(Cmd& c);
  void Seek(Cmd& c);
  void Read10(Cmd& c);
  void WriteAndVerify(Cmd& c);
  void Verify(Cmd& c);
  void Erase(Cmd& c);
  void Reserve(Cmd& c);
  void Release(Cmd& c);
  void LogSelect(Cmd& c);
  void ReadBuffer(Cmd& c);

  // Applies the description keys both drives share; false with a message.
  bool ApplyCommonDescription(const nlohmann::json& d, const std::string& where,
                              std::string& error);

  // Helpers for handlers (state lock held).
  void Check(Cmd& c, uint8_t key, uint8_t asc, uint8_t ascq,
             std::optional<uint32_t> information = std::nullopt,
             std::optional<uint8_t> byte21 = std::nullopt);
  // A sense key with its additional sense code and qualifier.
  struct SenseCode {
    uint8_t key = 0, asc = 0, ascq = 0;
  };
  // Why the medium cannot be used now (NOT READY), if it cannot: no disc, a
  // disc stopped, a cleaning disc (cleaning or done), becoming ready.
  std::optional<SenseCode> NotReadyCause(uint64_t nowMs) const;
  // Medium present, loaded and ready; otherwise answers the NOT READY sense.
  bool MediumReady(Cmd& c);
  // REQUEST SENSE data of `size` bytes (fixed format): the sense of the last
  // CHECK CONDITION while it is pending (its first 32 bytes at the most),
  // else a pending unit attention (reported now, so the next command does
  // not get it), else why the medium is not ready, else NO SENSE. Byte 7
  // gives the length after it.
  std::vector<uint8_t> RequestSenseData(Cmd& c, size_t size);
  // INQUIRY with the drive's standard data and its vital product data pages
  // (`vpdPages`, 00h first): answers the standard data, page 00h and the unit
  // serial number page 80h, and refuses a page code without EVPD. False for
  // another page, which the drive answers (or refuses) itself.
  bool AnswerInquiry(Cmd& c, const std::vector<uint8_t>& standard,
                     std::span<const uint8_t> vpdPages);
  // Standard INQUIRY data of `size` bytes of an optical memory device with
  // removable media: bytes 0..35 filled, byte 7 the drive's `flags`.
  std::vector<uint8_t> StandardInquiry(size_t size, uint8_t flags) const;
  // LOG SENSE of a page both drives keep: 00h (the drive's `supportedPages`),
  // 07h (no events listed) and the standard error-counter pages. False for
  // another page, which the drive answers (or refuses) itself.
  bool AnswerCommonLogPage(Cmd& c, std::span<const uint8_t> supportedPages);
  void ChargeUs(Cmd& c, uint64_t us);
  void ChargeSeek(Cmd& c, uint32_t lba);
  void ChargeTransfer(Cmd& c, uint64_t bytes, double mbps);
  bool LbaRangeValid(Cmd& c, uint32_t lba, uint32_t count);
  void CountPage(uint8_t page, uint32_t retries, uint64_t bytes, uint32_t corrected,
                 uint32_t uncorrected);
  // Stores data of WRITE BUFFER; commits a firmware image.
  bool StoreBuffer(Cmd& c, uint32_t offset, uint32_t length);
  void CommitFirmware(Cmd& c, const std::vector<uint8_t>& image);
  std::vector<uint8_t> BufferImage() const;
  void ClearErrorPages();
  // Time-driven changes (a load that started, a cleaning or restart that ended).
  void Advance(uint64_t nowMs);
  void Run(Cmd& c);
  // The command's own answer, from its handler.
  void Dispatch(Cmd& c);
  // Answers the command in place of its handler when a command fault says
  // so (true). A short reply lets the handler answer on a data-in phase cut
  // to `moves` bytes.
  bool ApplyCommandFault(Cmd& c, std::optional<uint32_t>& moves);
  // Updates the standard pages and hands the events to the drive.
  void Account(const Events& e);
  // An active medium error at an LBA of [lba, lba + count) for the op, if any.
  std::optional<uint32_t> MediumErrorAt(uint32_t lba, uint32_t count, uint8_t op);
  // A recovered error to report for [lba, lba + count), if any (counts it down).
  std::optional<uint32_t> RecoveredAt(uint32_t lba, uint32_t count, uint8_t op);
  void ResetFaultProgress();
  // Applies the corrupt-read faults to `count` blocks read from `lba` into data.
  void CorruptReadData(uint32_t lba, uint32_t count, uint32_t blockSize, uint8_t* data) const;
  // The standard error-counter page as LOG SENSE returns it.
  std::vector<uint8_t> ErrorCounterPageBytes(uint8_t page, uint16_t pointer, uint8_t pc) const;

  static constexpr uint32_t kBufferCapacity = 4u << 20;

  const DriveModel& model_;
  mutable std::mutex stateMutex_;
  // Serialises commands; held while time is charged. Taken through the
  // clock, so a second initiator waiting for it lets virtual time move.
  CommandGate gate_;
  DriveIdentity identity_;
  DriveTiming timing_;
  FaultSet faults_;
  FaultRandom random_;
  std::map<uint32_t, int> mediumFailures_;      // LBA -> failures so far
  std::vector<int> recoveredLeft_;              // per recovered fault
  std::vector<int> commandSeen_;                // per command fault: matching commands seen
  std::vector<int> commandLeft_;                // per command fault: answers left
  std::shared_ptr<Disc> disc_;
  MediaState media_ = MediaState::Empty;
  bool insertPending_ = false;       // inserted; timing starts at the next command
  uint64_t readyAtMs_ = 0;           // becoming ready until then
  uint64_t cleanUntilMs_ = 0;        // cleaning until then
  bool cleaned_ = false;             // cleaning cycle done
  // A cleaning restored from a saved state: the time it still needs, counted
  // from the next command.
  std::optional<uint64_t> cleanResumeMs_;
  platform::Clock* clock_ = nullptr;  // the clock of the last command
  std::optional<std::pair<uint8_t, uint8_t>> unitAttention_;
  // Sense of the last CHECK CONDITION, kept for a REQUEST SENSE that follows
  // it (hosts without automatic sense); any other command drops it.
  std::optional<std::array<uint8_t, 32>> pendingSense_;
  bool vanished_ = false;
  bool powered_ = true;
  uint64_t restartUntilMs_ = 0;
  bool afterRestart_ = false;        // restarted: reset attention due
  bool reserved_ = false;
  bool writeCache_ = false;
  bool readCacheDisable_ = false;
  bool cacheDirty_ = false;
  uint32_t headLba_ = 0;
  uint64_t commandCount_ = 0;
  uint64_t carryUs_ = 0;             // sub-millisecond rest of charged time
  std::map<uint32_t, std::vector<uint8_t>> buffer_;  // WRITE BUFFER data by 4 KiB page
  uint32_t bufferHigh_ = 0;          // end of the highest byte written
  std::array<ErrorCounterPage, 5> pages_{};  // 02h, 03h, 05h, 33h, 34h
  uint32_t loads_ = 0;
  uint32_t defectSerial_ = 0;        // numbers grown defects
};

// The page index of a standard error-counter page, or -1.
int ErrorPageIndex(uint8_t page);

}  // namespace sim
