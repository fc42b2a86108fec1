/*
 * Simulates a removable optical SCSI drive: it holds at most one disc, a media state, one pending
 * unit attention, injected faults with their progress, the error counter log pages and a sparse
 * write buffer. Execute runs each command through gate_ with stateMutex_. It first lets Advance
 * apply events that were waiting for a command (restart, insertion, cleaning), then Run applies
 * command faults and the pending attention before Dispatch calls the model's handler for the
 * opcode. Handlers add their cost to the command's microseconds, and Execute turns that into the
 * time the command occupies the drive. ApplyDescription and LoadState build the drive from JSON
 * and SaveState writes it back, and the operator and setter methods each take stateMutex_.
 */
#include "sim/OpticalDrive.h"

#include <functional>

#include <algorithm>
#include <cstring>

#include "platform/BigEndian.h"
#include "sim/DriveJson.h"

namespace sim {

namespace {

// Host status for a target that does not answer selection; a command that ends with it costs
// timing_.selectionTimeoutMs instead of its own charged time.
constexpr uint16_t kDidNoConnect = 0x01;
// The description keys both drives take.
constexpr const char* kCommonKeys[] = {"vendor",     "product",         "revision", "serial",
                                       "deviceName", "timing",          "faults",   "disc",
                                       "discState",  "powerOnAttention"};
// The position of a page here is its index into pages_, and SaveState and LoadState rely on both
// the order and the count of five. By Account, the pages hold the write, read, verify, erase and
// blank-verify counters, in that order.
constexpr uint8_t kErrorPages[] = {0x02, 0x03, 0x05, 0x33, 0x34};

// Pairs each media state with the name it has in a saved state.
struct MediaName {
  MediaState state;
  const char* name;
};
constexpr MediaName kMediaNames[] = {{MediaState::Empty, "empty"},
                                     {MediaState::Ejected, "ejected"},
                                     {MediaState::Stopped, "stopped"},
                                     {MediaState::Ready, "ready"}};

}  // namespace

// Maps a log page code to its slot in pages_, or -1 for a page the drive does not count; for
// example 0x05 gives 2 and 0x04 gives -1.
int ErrorPageIndex(uint8_t page) {
  for (size_t i = 0; i < std::size(kErrorPages); ++i)
    if (kErrorPages[i] == page) return static_cast<int>(i);
  return -1;
}

OpticalDrive::OpticalDrive(const DriveModel& model, DriveIdentity identity, DriveTiming timing)
    : model_(model), identity_(std::move(identity)), timing_(timing) {}

OpticalDrive::~OpticalDrive() = default;

// ---------------------------------------------------------------------------
// The operator's hands and state readers.

bool OpticalDrive::InsertDisc(std::shared_ptr<Disc> disc, std::string& error) {
  // A null disc is refused before the lock is taken.
  if (!disc) {
    error = "no disc";
    return false;
  }
  std::lock_guard lock(stateMutex_);
  // A second disc is refused, so the hands must remove the current one first.
  if (disc_) {
    error = "the drive already holds a disc";
    return false;
  }
  std::string why;
  // The model decides which discs it takes, and its reason is passed on unchanged.
  if (!AcceptsDisc(*disc, why)) {
    error = why;
    return false;
  }
  // The drive reads Ready at once, but insertPending_ defers the medium-changed attention and the
  // spin-up or cleaning timer to Advance at the next command, which times them from that command's
  // clock; cleaning progress and the head position start over.
  disc_ = std::move(disc);
  media_ = MediaState::Ready;
  insertPending_ = true;
  cleaned_ = false;
  cleanUntilMs_ = 0;
  cleanResumeMs_.reset();
  readyAtMs_ = 0;
  headLba_ = 0;
  return true;
}

std::shared_ptr<Disc> OpticalDrive::RemoveDisc() {
  std::lock_guard lock(stateMutex_);
  // Returns null when the drive is empty. No attention is raised: the next media command sees the
  // medium is not present through NotReadyCause.
  std::shared_ptr<Disc> d = std::move(disc_);
  disc_.reset();
  media_ = MediaState::Empty;
  insertPending_ = false;
  cleaned_ = false;
  cleanResumeMs_.reset();
  cacheDirty_ = false;
  return d;
}

bool OpticalDrive::HasDisc() const {
  std::lock_guard lock(stateMutex_);
  return disc_ != nullptr;
}
std::shared_ptr<Disc> OpticalDrive::CurrentDisc() const {
  std::lock_guard lock(stateMutex_);
  return disc_;
}
MediaState OpticalDrive::Media() const {
  std::lock_guard lock(stateMutex_);
  return media_;
}
void OpticalDrive::SetVanished(bool vanished) {
  std::lock_guard lock(stateMutex_);
  vanished_ = vanished;
}
bool OpticalDrive::Vanished() const {
  std::lock_guard lock(stateMutex_);
  // A powered-off drive also counts as vanished, so callers that treat a vanished drive as absent
  // treat a switched-off drive the same way.
  return vanished_ || !powered_;
}
void OpticalDrive::SetPowered(bool powered) {
  std::lock_guard lock(stateMutex_);
  // Setting the same power state again changes nothing, so it cannot raise a second attention.
  if (powered == powered_) return;
  powered_ = powered;
  // Either transition drops the saved sense. Power off drops the reservation; power on sets the
  // 29h attention, and afterRestart_ makes Advance set it again and schedule the spin-up at the
  // next command.
  pendingSense_.reset();
  if (!powered) {
    reserved_ = false;
    return;
  }
  // Powered up: the attention is pending at once (a saved state keeps it);
  // a loaded disc spins up with the next command.
  unitAttention_ = std::make_pair(uint8_t{0x29}, uint8_t{0x00});
  afterRestart_ = true;
}
bool OpticalDrive::Powered() const {
  std::lock_guard lock(stateMutex_);
  return powered_;
}

// Rebuilds the progress that runs alongside faults_, with index i of each vector matching fault i.
// The per-block failure counts are cleared, the remaining counts are copied from each fault's
// times, and the seen counts are zeroed. A negative times never reaches zero, because only
// positive counts are decremented. The callers hold stateMutex_.
void OpticalDrive::ResetFaultProgress() {
  mediumFailures_.clear();
  recoveredLeft_.clear();
  for (const auto& f : faults_.recovered) recoveredLeft_.push_back(f.times);
  commandSeen_.assign(faults_.commands.size(), 0);
  commandLeft_.clear();
  for (const auto& f : faults_.commands) commandLeft_.push_back(f.times);
}

void OpticalDrive::SetFaults(const FaultSet& faults) {
  std::lock_guard lock(stateMutex_);
  faults_ = faults;
  // Reseeding makes the random outcomes repeat whenever the same seed is set.
  random_.Seed(faults_.rates.seed);
  ResetFaultProgress();
}
FaultSet OpticalDrive::Faults() const {
  std::lock_guard lock(stateMutex_);
  return faults_;
}
void OpticalDrive::AddMediumError(const MediumErrorFault& fault) {
  std::lock_guard lock(stateMutex_);
  // Medium errors have no parallel counter; their progress is kept per block in mediumFailures_.
  faults_.medium.push_back(fault);
}
void OpticalDrive::AddRecoveredError(const RecoveredErrorFault& fault) {
  std::lock_guard lock(stateMutex_);
  faults_.recovered.push_back(fault);
  // Keeps recoveredLeft_ the same length as faults_.recovered.
  recoveredLeft_.push_back(fault.times);
}
void OpticalDrive::AddCommandFault(const CommandFault& fault) {
  std::lock_guard lock(stateMutex_);
  faults_.commands.push_back(fault);
  // Keeps commandSeen_ and commandLeft_ the same length as faults_.commands.
  commandSeen_.push_back(0);
  commandLeft_.push_back(fault.times);
}
// Reseeds the random source but keeps the progress of every listed fault.
void OpticalDrive::SetRates(const ErrorRates& rates) {
  std::lock_guard lock(stateMutex_);
  faults_.rates = rates;
  random_.Seed(rates.seed);
}
// Only one attention is held, so this replaces any that is still pending.
void OpticalDrive::RaiseUnitAttention(uint8_t asc, uint8_t ascq) {
  std::lock_guard lock(stateMutex_);
  unitAttention_ = std::make_pair(asc, ascq);
}
DriveTiming OpticalDrive::Timing() const {
  std::lock_guard lock(stateMutex_);
  return timing_;
}
void OpticalDrive::SetTiming(const DriveTiming& timing) {
  std::lock_guard lock(stateMutex_);
  timing_ = timing;
}
DriveIdentity OpticalDrive::Info() const {
  std::lock_guard lock(stateMutex_);
  return identity_;
}
std::string OpticalDrive::Revision() const {
  std::lock_guard lock(stateMutex_);
  return identity_.revision;
}
// A page the drive does not count reads as all zero counters.
ErrorCounterPage OpticalDrive::CounterPage(uint8_t page) const {
  std::lock_guard lock(stateMutex_);
  const int i = ErrorPageIndex(page);
  return i < 0 ? ErrorCounterPage{} : pages_[static_cast<size_t>(i)];
}
uint64_t OpticalDrive::CommandCount() const {
  std::lock_guard lock(stateMutex_);
  return commandCount_;
}

// The target reports itself claimed exactly when the identity names a device.
platform::TargetInfo OpticalDrive::Identity() const {
  std::lock_guard lock(stateMutex_);
  platform::TargetInfo t;
  t.peripheralType = 0x07;
  t.vendor = identity_.vendor;
  t.product = identity_.product;
  t.revision = identity_.revision;
  t.claimed = !identity_.deviceName.empty();
  t.deviceName = identity_.deviceName;
  return t;
}

// ---------------------------------------------------------------------------
// Execution.

void OpticalDrive::Execute(const platform::ScsiRequest& request, platform::ScsiResult& result,
                           platform::Clock& clock) {
  // The lambda returns how many milliseconds the command occupies the drive, and gate_ is given
  // the clock, stateMutex_ and a text for the wait.
  gate_.Serve(clock, stateMutex_, "waiting for a simulated drive to finish a command",
              [&]() -> uint64_t {
                const uint64_t now = clock.monotonicMs();
                // Remembered so that SaveState can work out the cleaning time that is left.
                clock_ = &clock;
                // A vanished drive, a powered-off drive and a drive restarting after a firmware
                // commit all leave commandCount_ and Advance untouched, so pending events wait for
                // the first command that is answered.
                if (vanished_ || !powered_ || now < restartUntilMs_) {
                  // Nothing answers the selection.
                  result.hostStatus = kDidNoConnect;
                  return timing_.selectionTimeoutMs;
                }
                ++commandCount_;
                Advance(now);
                Cmd c{request, result, now};
                Run(c);
                // A NoAnswer command fault also ends with the selection timeout instead of the
                // charged time.
                if (result.hostStatus == kDidNoConnect) return timing_.selectionTimeoutMs;
                return TakeWholeMs(carryUs_, c.us + timing_.commandOverheadUs);
              });
}

// Applies deferred events in a fixed order: the restart, then an insertion, then a resumed
// cleaning, then cleaning completion. Only one attention slot exists, so when a restart and an
// insertion are both pending, the insertion's 28h replaces the restart's 29h.
void OpticalDrive::Advance(uint64_t now) {
  if (afterRestart_) {
    afterRestart_ = false;
    unitAttention_ = std::make_pair(uint8_t{0x29}, uint8_t{0x00});
    // Only a disc left Ready spins up again after the restart; a stopped disc stays stopped until
    // START STOP UNIT.
    if (disc_ && media_ == MediaState::Ready) readyAtMs_ = now + timing_.startMs;
    OnLoad();
  }
  if (insertPending_) {
    insertPending_ = false;
    unitAttention_ = std::make_pair(uint8_t{0x28}, uint8_t{0x00});
    ++loads_;
    // A cleaning disc never becomes ready for data; it finishes cleaning at now + cleanMs. Any
    // other disc is ready after insertReadyMs.
    if (disc_ && disc_->IsCleaning()) {
      cleanUntilMs_ = now + timing_.cleanMs;
      cleaned_ = false;
    } else {
      readyAtMs_ = now + timing_.insertReadyMs;
    }
    OnLoad();
  }
  // cleanResumeMs_ comes from LoadState, so the time left on the cleaning counts from the first
  // command after the lab is opened again.
  if (cleanResumeMs_) {
    cleanUntilMs_ = now + *cleanResumeMs_;
    cleanResumeMs_.reset();
  }
  // Completion is noticed only when a command arrives, at the first command at or after
  // cleanUntilMs_. cleaned_ makes the disc's cleaning count go up once per load.
  if (disc_ && disc_->IsCleaning() && media_ == MediaState::Ready && !cleaned_ &&
      now >= cleanUntilMs_) {
    cleaned_ = true;
    disc_->CountCleaning();
    OnCleaned();
  }
}

void OpticalDrive::Run(Cmd& c) {
  const uint8_t op = c.op();
  // REQUEST SENSE keeps the sense of the previous check condition so that it can return it; every
  // other command drops it.
  if (op != 0x03) pendingSense_.reset();
  // A data-out phase is taken whole unless a command says otherwise.
  if (c.req.direction == platform::DataDirection::Out) c.res.transferred = c.req.length;
  std::optional<uint32_t> moves;
  // A command fault comes before a pending attention, so a faulted command uses up its fault while
  // the attention stays for the next command. A short fault returns false with moves set and lets
  // the command run.
  if (ApplyCommandFault(c, moves)) return;
  // INQUIRY and REQUEST SENSE pass a pending attention by; REQUEST SENSE reports and clears it
  // itself.
  if (unitAttention_ && op != 0x12 && op != 0x03) {
    const auto ua = *unitAttention_;
    unitAttention_.reset();
    Check(c, 0x06, ua.first, ua.second);
    return;
  }
  // A short fault applies only to data-in and only when it allows less than the host asked for.
  // For example, with length 2048 and bytes 512, the handler sees a 512-byte buffer. The shorter
  // Cmd writes into the same result, and its charged time is copied back.
  if (moves && c.req.direction == platform::DataDirection::In && *moves < c.req.length) {
    // A short transfer: the command ends as it would, having moved no more
    // than the bytes it was allowed; the rest of the host's buffer is untouched.
    platform::ScsiRequest cut = c.req;
    cut.length = *moves;
    Cmd shorter{cut, c.res, c.nowMs, c.us};
    Dispatch(shorter);
    c.us = shorter.us;
    return;
  }
  Dispatch(c);
}

void OpticalDrive::Dispatch(Cmd& c) {
  // A linear search of the model's handler table in which the first entry for the opcode wins.
  for (const HandlerEntry& h : model_.handlers)
    if (h.opcode == c.op()) return (this->*(h.handler))(c);
  Check(c, 0x05, 0x20, 0x00);  // invalid command operation code
}

// A fault with a negative opcode matches every command. commandSeen_ counts matching commands, and
// the fault fires from its occurrence-th match on while remaining times last. For example,
// occurrence 3 and times 1 hit only the third match. Only the first fault that fires is applied;
// faults after it in the list are not counted for that command.
bool OpticalDrive::ApplyCommandFault(Cmd& c, std::optional<uint32_t>& moves) {
  for (size_t i = 0; i < faults_.commands.size(); ++i) {
    const CommandFault& f = faults_.commands[i];
    if (f.opcode >= 0 && f.opcode != c.op()) continue;
    ++commandSeen_[i];
    if (commandSeen_[i] < f.occurrence || commandLeft_[i] == 0) continue;
    if (commandLeft_[i] > 0) --commandLeft_[i];
    switch (f.reply) {
      case FaultReply::NoAnswer:
        c.res.hostStatus = kDidNoConnect;
        break;
      case FaultReply::Busy:
        c.res.scsiStatus = 0x08;
        break;
      case FaultReply::CheckCondition:
        Check(c, f.key, f.asc, f.ascq,
              f.information ? std::optional<uint32_t>(f.information) : std::nullopt, f.byte21);
        break;
      case FaultReply::Short:
        moves = f.bytes;
        return false;
    }
    return true;
  }
  return false;
}

// Builds 32 bytes of fixed-format sense, with 24 as the additional length. The valid bit (F0h
// instead of 70h) is set only when an information field is given. The bytes are also kept in
// pendingSense_ so that a following REQUEST SENSE returns the same sense, and OnCheckCondition
// lets the model react.
void OpticalDrive::Check(Cmd& c, uint8_t key, uint8_t asc, uint8_t ascq,
                         std::optional<uint32_t> information, std::optional<uint8_t> byte21) {
  platform::ScsiResult& r = c.res;
  r.scsiStatus = 0x02;
  r.driverStatus = 0x08;
  r.sense.fill(0);
  r.sense[0] = information ? 0xF0 : 0x70;  // fixed format, information valid
  r.sense[2] = key;
  if (information) platform::putU32(&r.sense[3], *information);
  r.sense[7] = 24;  // 32 bytes in all
  r.sense[12] = asc;
  r.sense[13] = ascq;
  if (byte21) r.sense[21] = *byte21;
  r.senseLength = 32;
  pendingSense_.emplace();
  std::copy_n(r.sense.begin(), 32, pendingSense_->begin());
  OnCheckCondition(c, key, asc, ascq);
}

// The media state is checked first, then a cleaning disc, then spin-up time. Ready always comes
// with a disc in the code that sets it, so disc_ is not null when it is dereferenced. A cleaning
// disc is never ready: it reports the cartridge until the clean is done, then the done code.
std::optional<OpticalDrive::SenseCode> OpticalDrive::NotReadyCause(uint64_t nowMs) const {
  switch (media_) {
    case MediaState::Empty:
    case MediaState::Ejected:
      return SenseCode{0x02, 0x3A, 0x00};  // medium not present
    case MediaState::Stopped:
      return SenseCode{0x02, 0x04, 0x02};  // initializing command required
    case MediaState::Ready:
      break;
  }
  if (disc_->IsCleaning()) {
    if (cleaned_) return SenseCode{0x02, 0x40, 0x86};  // cleaning done
    return SenseCode{0x02, 0x30, 0x03};                // cleaning cartridge installed
  }
  if (nowMs < readyAtMs_) return SenseCode{0x02, 0x04, 0x01};  // becoming ready
  return std::nullopt;
}

// Returns true when the medium is ready; otherwise the check condition has already been set.
bool OpticalDrive::MediumReady(Cmd& c) {
  const std::optional<SenseCode> cause = NotReadyCause(c.nowMs);
  if (cause) Check(c, cause->key, cause->asc, cause->ascq);
  return !cause;
}

// The sense is taken, in this order, from the saved sense of the last check condition, then the
// pending attention, then the current not-ready cause, and otherwise left all zero (no sense). The
// first two are used up by being read.
std::vector<uint8_t> OpticalDrive::RequestSenseData(Cmd& c, size_t size) {
  std::vector<uint8_t> d(size, 0);
  if (pendingSense_) {
    std::memcpy(d.data(), pendingSense_->data(), std::min(size, pendingSense_->size()));
    pendingSense_.reset();
  } else {
    SenseCode cause;
    if (unitAttention_) {
      cause = {0x06, unitAttention_->first, unitAttention_->second};
      unitAttention_.reset();
    } else {
      cause = NotReadyCause(c.nowMs).value_or(SenseCode{});
    }
    d[0] = 0x70;
    d[2] = cause.key;
    d[12] = cause.asc;
    d[13] = cause.ascq;
  }
  // The additional length always fills the requested size, even over copied sense; for example,
  // size 18 gives 10.
  d[7] = static_cast<uint8_t>(size - 8);
  return d;
}

std::vector<uint8_t> OpticalDrive::StandardInquiry(size_t size, uint8_t flags) const {
  std::vector<uint8_t> d(size, 0);
  PutStandardInquiry(d.data(), size, 0x07, identity_.vendor, identity_.product,
                     identity_.revision);  // optical memory device
  // Byte 1 marks the medium as removable; byte 7 takes the caller's flags.
  d[1] = 0x80;                             // removable
  d[7] = flags;
  return d;
}

// Returns false for a VPD page it does not answer, so that the model can answer it. Without EVPD,
// only page 0 is valid; any other page is an invalid field in the CDB.
bool OpticalDrive::AnswerInquiry(Cmd& c, const std::vector<uint8_t>& standard,
                                 std::span<const uint8_t> vpdPages) {
  const InquiryFields f = InquiryFieldsOf(c);
  if (!f.evpd) {
    if (f.page != 0)
      Check(c, 0x05, 0x24, 0x00);
    else
      DataIn(c, standard.data(), standard.size(), f.allocation);
    return true;
  }
  std::span<const uint8_t> list;
  if (f.page == 0x00)
    list = vpdPages;
  else if (f.page == 0x80)  // unit serial number
    list = TextBytes(identity_.serial);
  else
    return false;
  const std::vector<uint8_t> d = ListPage(0x07, f.page, list);
  DataIn(c, d.data(), d.size(), f.allocation);
  return true;
}

// Answers the supported-pages list, the empty page 07h (a four-byte header only) and the five
// error counter pages, and returns false for any other page so that the model can answer it.
bool OpticalDrive::AnswerCommonLogPage(Cmd& c, std::span<const uint8_t> supportedPages) {
  const LogSenseFields f = LogSenseFieldsOf(c);
  std::vector<uint8_t> d;
  if (f.page == 0x00) {
    d = ListPage(0x00, 0x00, supportedPages);
  } else if (f.page == 0x07) {
    d = {0x07, 0x00, 0x00, 0x00};
  } else if (ErrorPageIndex(f.page) >= 0) {
    d = ErrorCounterPageBytes(f.page, f.pointer, f.pc);
  } else {
    return false;
  }
  DataIn(c, d.data(), d.size(), f.allocation);
  return true;
}

void OpticalDrive::ChargeUs(Cmd& c, uint64_t us) { c.us += us; }

// With no disc, the head moves but no time is charged. Otherwise the seek time depends on the
// distance from headLba_ and on the size of the disc.
void OpticalDrive::ChargeSeek(Cmd& c, uint32_t lba) {
  if (disc_) c.us += uint64_t{timing_.SeekMs(headLba_, lba, disc_->LastLba())} * 1000;
  headLba_ = lba;
}

void OpticalDrive::ChargeTransfer(Cmd& c, uint64_t bytes, double mbps) {
  c.us += DriveTiming::TransferUs(bytes, mbps);
}

// The check is inclusive of the last block and done in 64 bits so that it cannot wrap. For
// example, with LastLba 999, lba 990 and count 10 end at 999 and pass, while count 11 reaches 1000
// and fails. A count of 0 checks lba alone.
bool OpticalDrive::LbaRangeValid(Cmd& c, uint32_t lba, uint32_t count) {
  if (uint64_t{lba} + (count ? count - 1 : 0) > disc_->LastLba()) {
    Check(c, 0x05, 0x21, 0x00);  // logical block address out of range
    return false;
  }
  return true;
}

// Returns the lowest block in the range that some medium fault for this operation still fails, and
// counts one failure on that block only. A negative failures always fails; otherwise each block
// fails that many times. For example, failures 2 on block 50 fails the first two reads of 50, and
// the third read passes.
std::optional<uint32_t> OpticalDrive::MediumErrorAt(uint32_t lba, uint32_t count, uint8_t op) {
  std::optional<uint32_t> first;
  for (const MediumErrorFault& f : faults_.medium) {
    if (!(f.ops & op) || f.last < lba || f.first >= uint64_t{lba} + count) continue;
    for (uint64_t x = std::max(f.first, lba); x <= f.last && x < uint64_t{lba} + count; ++x) {
      const uint32_t b = static_cast<uint32_t>(x);
      // Blocks at or past the best one found so far cannot lower it, so the scan of this fault
      // stops.
      if (first && b >= *first) break;
      auto it = mediumFailures_.find(b);
      const int failed = it == mediumFailures_.end() ? 0 : it->second;
      if (f.failures < 0 || failed < f.failures) {
        first = b;
        break;
      }
    }
  }
  if (first) ++mediumFailures_[*first];
  return first;
}

// Uses up one of the remaining times of the first recovered fault that still has any left and
// overlaps the range, and reports the first overlapping block.
std::optional<uint32_t> OpticalDrive::RecoveredAt(uint32_t lba, uint32_t count, uint8_t op) {
  for (size_t i = 0; i < faults_.recovered.size(); ++i) {
    const RecoveredErrorFault& f = faults_.recovered[i];
    if (!(f.ops & op) || f.last < lba || f.first >= uint64_t{lba} + count) continue;
    if (recoveredLeft_[i] == 0) continue;
    if (recoveredLeft_[i] > 0) --recoveredLeft_[i];
    return std::max(f.first, lba);
  }
  return std::nullopt;
}

// Replaces a four-byte big-endian word at the fault's offset in each affected block, either with
// the fault's value or with the bitwise inverse of what was read. An offset whose word would run
// past the block is skipped; for example, offset 510 in a 512-byte block.
void OpticalDrive::CorruptReadData(uint32_t lba, uint32_t count, uint32_t blockSize,
                                   uint8_t* data) const {
  if (!data || !count) return;
  const uint64_t end = uint64_t{lba} + count;  // one past the last block read
  for (const CorruptRead& f : faults_.corrupt) {
    if (uint64_t{f.offset} + 4 > blockSize || f.last < lba || f.first >= end) continue;
    for (uint64_t b = std::max(f.first, lba); b <= f.last && b < end; ++b) {
      uint8_t* word = data + (b - lba) * blockSize + f.offset;
      const uint32_t stored = platform::ByteReader(word, 4).u32(0);
      platform::putU32(word, f.value ? *f.value : ~stored);
    }
  }
}

// Rereads grow with retries. The byte count wraps at 48 bits, matching the six-byte parameter that
// ErrorCounterPageBytes writes.
void OpticalDrive::CountPage(uint8_t page, uint32_t retries, uint64_t bytes, uint32_t corrected,
                             uint32_t uncorrected) {
  const int i = ErrorPageIndex(page);
  if (i < 0) return;
  ErrorCounterPage& p = pages_[static_cast<size_t>(i)];
  p.retries += retries;
  p.rereads += retries;
  p.corrected += corrected;
  p.bytes = (p.bytes + bytes) & 0xFFFFFFFFFFFFull;
  p.uncorrected += uncorrected;
}

void OpticalDrive::Account(const Events& e) {
  // Byte counts are blocks times the disc's block size, and zero without a disc.
  const uint64_t bs = disc_ ? disc_->BlockSize() : 0;
  CountPage(0x02, e.writeRetries, e.blocksWritten * bs, e.writeRelocations, e.writeErrors);
  CountPage(0x03, e.readRetries, e.blocksRead * bs, e.eccSectors, e.readErrors);
  // The verify page counts VERIFY commands, blank verifies included; the
  // verify pass of WRITE AND VERIFY counts on the write page.
  CountPage(0x05, e.verifyRetries, (uint64_t{e.blocksVerified} + e.blocksBlankVerified) * bs,
            e.verifyRelocations, e.verifyErrors);
  CountPage(0x33, e.eraseRetries, e.blocksErased * bs, 0, 0);
  CountPage(0x34, e.blankRetries, e.blocksBlankVerified * bs, 0, 0);
  OnEvents(e);
}

void OpticalDrive::ClearErrorPages() { pages_ = {}; }

// Page FFh stands for every page. 07h is accepted without change. An unknown page returns false,
// which LogSelect reports as an invalid field.
bool OpticalDrive::ClearLogPage(uint8_t page) {
  if (page == 0xFF) {
    ClearErrorPages();
    return true;
  }
  if (page == 0x07) return true;  // lists no events: nothing to clear
  const int i = ErrorPageIndex(page);
  if (i < 0) return false;
  pages_[static_cast<size_t>(i)] = {};
  return true;
}

// Only page control 1 returns the kept counts; any other page control returns zeros. Parameters
// with codes below pointer are left out. For example, pointer 0 gives four 8-byte parameters and
// one 10-byte parameter, so the page length is 42; pointer 4 gives 18.
std::vector<uint8_t> OpticalDrive::ErrorCounterPageBytes(uint8_t page, uint16_t pointer,
                                                         uint8_t pc) const {
  const int i = ErrorPageIndex(page);
  // Cumulative values (page control 1); thresholds and defaults read as 0.
  const ErrorCounterPage p = i >= 0 && pc == 1 ? pages_[static_cast<size_t>(i)] : ErrorCounterPage{};
  struct Param {
    uint16_t code;
    uint64_t value;
    uint8_t width;
  };
  const Param params[] = {{0x0001, p.retries, 4},
                          {0x0002, p.rereads, 4},
                          {0x0003, p.corrected, 4},
                          {0x0005, p.bytes, 6},
                          {0x0006, p.uncorrected, 4}};
  std::vector<uint8_t> out(4, 0);
  out[0] = page;
  for (const Param& q : params) {
    if (q.code < pointer) continue;
    out.push_back(static_cast<uint8_t>(q.code >> 8));
    out.push_back(static_cast<uint8_t>(q.code));
    out.push_back(0x00);  // parameter control byte
    out.push_back(q.width);
    for (int b = q.width - 1; b >= 0; --b) out.push_back(static_cast<uint8_t>(q.value >> (8 * b)));
  }
  platform::putU16(&out[2], static_cast<uint32_t>(out.size() - 4));
  return out;
}

// ---------------------------------------------------------------------------
// Shared commands.

void OpticalDrive::TestUnitReady(Cmd& c) { MediumReady(c); }

// Reports the last block address, not the block count, and the block size; DataIn cuts the reply
// to the host's length.
void OpticalDrive::ReadCapacity(Cmd& c) {
  if (!MediumReady(c)) return;
  uint8_t data[8];
  platform::putU32(data, disc_->LastLba());
  platform::putU32(data + 4, disc_->BlockSize());
  DataIn(c, data, sizeof data, c.req.length);
}

// On an empty drive, every form of the command fails as medium not present. Unloading from
// anywhere except Ejected costs unloadMs. Starting an ejected disc needs LoEj and then counts as a
// load with a 28h attention. Starting a stopped disc costs startMs, and starting a disc that is
// still coming ready costs the rest of its wait. Stopping costs stopMs only from Ready.
void OpticalDrive::StartStopUnit(Cmd& c) {
  const auto cdb = c.cdb();
  const bool immed = cdb.u8(1) & 0x01;
  const bool loej = cdb.u8(4) & 0x02;
  const bool start = cdb.u8(4) & 0x01;
  if (media_ == MediaState::Empty) {
    Check(c, 0x02, 0x3A, 0x00);
    return;
  }
  uint64_t ms = 0;
  bool becomesReady = false;
  if (loej && !start) {  // stop and unload
    if (media_ != MediaState::Ejected) {
      ms = timing_.unloadMs;
      media_ = MediaState::Ejected;
      cacheDirty_ = false;
      readyAtMs_ = 0;
    }
  } else if (start) {  // load (with LoEj) or spin up
    if (media_ == MediaState::Ejected) {
      if (!loej) {
        Check(c, 0x02, 0x3A, 0x00);
        return;
      }
      ms = timing_.loadMs;
      ++loads_;
      headLba_ = 0;
      // The medium may have changed: the next command hears of it.
      unitAttention_ = std::make_pair(uint8_t{0x28}, uint8_t{0x00});
      if (disc_->IsCleaning()) {
        cleaned_ = false;
        cleanResumeMs_.reset();
        // The cleaning timer of a reloaded cleaning disc starts when the load finishes.
        cleanUntilMs_ = c.nowMs + ms + timing_.cleanMs;
      }
      OnLoad();
    } else if (media_ == MediaState::Stopped) {
      ms = timing_.startMs;
    } else if (c.nowMs < readyAtMs_) {
      ms = readyAtMs_ - c.nowMs;  // finish coming ready
    }
    media_ = MediaState::Ready;
    becomesReady = true;
  } else {  // stop
    if (media_ == MediaState::Ejected) {
      Check(c, 0x02, 0x3A, 0x00);
      return;
    }
    if (media_ == MediaState::Ready) ms = timing_.stopMs;
    media_ = MediaState::Stopped;
    cacheDirty_ = false;
  }
  // With Immed, the command returns at once and a disc that becomes ready reports becoming ready
  // until now + ms; for example, a stopped disc with startMs 3000. An immediate stop or unload
  // charges nothing. Without Immed, the whole time is charged and the disc is ready when the
  // command ends.
  if (immed) {
    if (becomesReady) readyAtMs_ = c.nowMs + ms;
  } else {
    if (becomesReady) readyAtMs_ = 0;
    ChargeUs(c, ms * 1000);
  }
}

void OpticalDrive::Seek(Cmd& c) {
  if (!MediumReady(c)) return;
  const uint32_t lba = c.cdb().u32(2);
  if (!LbaRangeValid(c, lba, 1)) return;
  ChargeSeek(c, lba);
  Events e;
  e.seeks = 1;
  // A seek retry is counted as a read retry on the read page.
  if (random_.Chance(faults_.RatesAt(lba).seekRetry)) e.readRetries = 1;
  Account(e);
}

void OpticalDrive::Read10(Cmd& c) {
  if (!MediumReady(c)) return;
  const auto cdb = c.cdb();
  const uint32_t lba = cdb.u32(2);
  const uint32_t count = cdb.u16(7);
  if (!LbaRangeValid(c, lba, count) || count == 0) return;
  const uint32_t bs = disc_->BlockSize();
  // Without a host buffer, no blocks are read; otherwise the count is limited to the blocks the
  // buffer holds.
  uint32_t n = std::min<uint32_t>(count, c.req.data ? c.req.length / bs : 0);
  const std::optional<uint32_t> bad = MediumErrorAt(lba, n, kOpRead);
  // A medium error stops the copy before the bad block. For example, lba 100 with count 8 and a
  // bad block at 103 copies 100 to 102 and then reports 103.
  const uint32_t limit = bad ? *bad - lba : n;
  const uint32_t copied = limit ? disc_->ReadBlocks(lba, limit, c.req.data) : 0;
  c.res.transferred = copied * bs;
  ChargeSeek(c, lba);
  ChargeTransfer(c, uint64_t{copied} * bs, timing_.readMBps);
  headLba_ = lba + copied;
  Events e;
  e.blocksRead = copied;
  for (uint32_t i = 0; i < copied; ++i) {
    const ErrorRates r = faults_.RatesAt(lba + i);
    if (random_.Chance(r.ecc)) {
      ++e.eccSectors;
      e.correctedBytes += 1 + static_cast<uint32_t>(random_.NextU64() % r.maxCorrectedBytes);
    }
    if (random_.Chance(r.readRetry)) ++e.readRetries;
  }
  CorruptReadData(lba, copied, bs, c.req.data);
  // If ReadBlocks copies fewer blocks than allowed, a blank check at the first block not copied is
  // reported, and it comes before a medium error.
  if (copied < limit) {
    Account(e);
    Check(c, 0x08, 0x00, 0x00, lba + copied);  // blank check
    return;
  }
  if (bad) {
    e.readErrors = 1;
    Account(e);
    Check(c, 0x03, 0x11, 0x00, *bad);  // unrecovered read error
    return;
  }
  Account(e);
  // A recovered error is reported only when the read had no other error.
  if (auto rec = RecoveredAt(lba, n, kOpRead)) Check(c, 0x01, 0x17, 0x01, *rec, 0xE0);
}

void OpticalDrive::WriteAndVerify(Cmd& c) {
  if (!MediumReady(c)) return;
  const auto cdb = c.cdb();
  const uint32_t lba = cdb.u32(2);
  const uint32_t count = cdb.u16(7);
  // Write protection is checked before the block range.
  if (disc_->WriteProtected()) {
    Check(c, 0x07, 0x27, 0x00);  // write protected
    return;
  }
  if (!LbaRangeValid(c, lba, count) || count == 0) return;
  const uint32_t bs = disc_->BlockSize();
  const uint32_t n = std::min<uint32_t>(
      count, c.req.data && c.req.direction == platform::DataDirection::Out ? c.req.length / bs : 0);
  uint32_t stop = n;
  bool overwrite = false;
  // On a write-once disc, the write stops at the first block that is already written; the blocks
  // before it are written, and the overwrite is reported as a blank check at that block.
  if (disc_->Kind() == DiscKind::WriteOnce) {
    if (auto w = disc_->FirstWritten(lba, n)) {
      stop = *w - lba;
      overwrite = true;
    }
  }
  const std::optional<uint32_t> bad = MediumErrorAt(lba, stop, kOpWrite);
  if (bad) stop = *bad - lba;
  // An MO disc takes an erase pass over blocks that hold data.
  uint32_t erasePass = 0;
  if (disc_->Kind() == DiscKind::MagnetoOptical) {
    for (uint32_t i = 0; i < stop; ++i)
      if (disc_->IsWritten(lba + i)) ++erasePass;
  }
  if (stop) disc_->WriteBlocks(lba, stop, c.req.data);
  // The whole data-out is taken even when fewer blocks are written.
  c.res.transferred = n * bs;
  ChargeSeek(c, lba);
  ChargeTransfer(c, uint64_t{stop} * bs, timing_.writeMBps);
  ChargeTransfer(c, uint64_t{erasePass} * bs, timing_.eraseMBps);
  headLba_ = lba + stop;
  cacheDirty_ = writeCache_ && stop > 0;
  Events e;
  e.blocksWritten = stop;
  e.verifyPassBlocks = stop;
  for (uint32_t i = 0; i < stop; ++i) {
    const ErrorRates r = faults_.RatesAt(lba + i);
    const bool reloc = random_.Chance(r.writeRelocation);
    if (reloc) {
      ++e.writeRelocations;
      if (random_.Chance(r.slip)) ++e.slips;
    }
    const bool vreloc = random_.Chance(r.verifyRelocation);
    if (vreloc) ++e.verifyRelocations;
    if (random_.Chance(r.writeRetry)) ++e.writeRetries;
    // A retry of the verify pass is a retry of the write: it counts on the
    // write page (02h), not on the verify page, which counts VERIFY commands.
    if (random_.Chance(r.verifyRetry)) ++e.writeRetries;
    // Each relocated block becomes a grown defect on the disc. defectSerial_ goes up with each
    // defect and is saved in state, so the entries go on from where they left off after the lab is
    // reopened.
    if (reloc || vreloc) {
      DefectEntry d;
      d.lba = lba + i;
      d.pba = d.lba + 0x1000;
      d.rpba = 0xF80000 + (defectSerial_++ & 0x7FFFF);
      d.code = vreloc ? 2 : 1;
      d.driveValue = defectSerial_ & 0xFFFFFF;
      disc_->AddGrownDefect(d);
    }
  }
  // An overwrite is reported before a write error.
  if (overwrite) {
    Account(e);
    Check(c, 0x08, 0x00, 0x00, lba + stop);  // write-once block already written
    return;
  }
  if (bad) {
    e.writeErrors = 1;
    Account(e);
    Check(c, 0x03, 0x0C, 0x00, *bad);  // write error
    return;
  }
  Account(e);
  if (auto rec = RecoveredAt(lba, n, kOpWrite)) Check(c, 0x01, 0x17, 0x01, *rec, 0xE0);
}

void OpticalDrive::Verify(Cmd& c) {
  if (!MediumReady(c)) return;
  const auto cdb = c.cdb();
  const bool blank = cdb.u8(1) & 0x04;
  const uint32_t lba = cdb.u32(2);
  const uint32_t count = cdb.u16(7);
  if (!LbaRangeValid(c, lba, count) || count == 0) return;
  // With the blank bit, the command verifies that blocks are blank up to the first written one;
  // otherwise it verifies written blocks up to the first blank one. For example, verifying 10 to
  // 19 with the first blank block at 15 verifies 10 to 14 and then reports a blank check at 15.
  std::optional<uint32_t> boundary =
      blank ? disc_->FirstWritten(lba, count) : disc_->FirstBlank(lba, count);
  const uint32_t span = boundary ? *boundary - lba : count;
  const std::optional<uint32_t> bad = MediumErrorAt(lba, span, kOpVerify);
  const uint32_t done = bad ? *bad - lba : span;
  const uint32_t bs = disc_->BlockSize();
  ChargeSeek(c, lba);
  ChargeTransfer(c, uint64_t{done} * bs, timing_.verifyMBps);
  headLba_ = lba + done;
  Events e;
  if (blank) {
    // A blank verify is a VERIFY command too: its retries count on the blank
    // page (34h) and on the verify page (05h).
    e.blocksBlankVerified = done;
    for (uint32_t i = 0; i < done; ++i)
      if (random_.Chance(faults_.RatesAt(lba + i).blankRetry)) ++e.blankRetries;
    e.verifyRetries = e.blankRetries;
  } else {
    e.blocksVerified = done;
    for (uint32_t i = 0; i < done; ++i)
      if (random_.Chance(faults_.RatesAt(lba + i).verifyRetry)) ++e.verifyRetries;
  }
  // A medium error inside the span is reported instead of the boundary.
  if (bad) {
    e.verifyErrors = 1;
    Account(e);
    Check(c, 0x03, 0x11, 0x00, *bad);
    return;
  }
  Account(e);
  if (boundary) {
    Check(c, 0x08, 0x00, 0x00, *boundary);  // blank check: the kind of block changes here
    return;
  }
  if (auto rec = RecoveredAt(lba, count, kOpVerify)) Check(c, 0x01, 0x17, 0x01, *rec, 0xE0);
}

void OpticalDrive::Erase(Cmd& c) {
  if (!MediumReady(c)) return;
  const auto cdb = c.cdb();
  const bool all = cdb.u8(1) & 0x04;
  const uint32_t lba = cdb.u32(2);
  uint32_t count = cdb.u16(7);
  // A write-once disc is refused before write protection is checked.
  if (disc_->Kind() == DiscKind::WriteOnce) {
    Check(c, 0x05, 0x30, 0x05);  // a write-once disc cannot be erased
    return;
  }
  if (disc_->WriteProtected()) {
    Check(c, 0x07, 0x27, 0x00);
    return;
  }
  // With the all bit, the erase runs from lba to the last block whatever the count. Without it, a
  // count of 0 does nothing and reports no error.
  if (all && lba <= disc_->LastLba()) count = disc_->LastLba() - lba + 1;
  if (!LbaRangeValid(c, lba, count) || count == 0) return;
  disc_->EraseBlocks(lba, count);
  ChargeSeek(c, lba);
  ChargeTransfer(c, uint64_t{count} * disc_->BlockSize(), timing_.eraseMBps);
  headLba_ = lba + count;
  Events e;
  e.blocksErased = count;
  for (uint32_t i = 0; i < count; ++i) {
    const double p = faults_.bands.empty() ? faults_.rates.eraseRetry
                                           : faults_.RatesAt(lba + i).eraseRetry;
    if (p > 0 && random_.Chance(p)) ++e.eraseRetries;
    // With no bands and no erase-retry rate, the loop stops after one block, so a large erase
    // costs no per-block random draws.
    if (faults_.bands.empty() && p <= 0) break;
  }
  Account(e);
}

// Only the flag is kept; no command here checks it.
void OpticalDrive::Reserve(Cmd&) { reserved_ = true; }
void OpticalDrive::Release(Cmd&) { reserved_ = false; }

// LOG SELECT. Parameter code reset (PCR) without a list clears every page; a
// list with PCR is refused. Page control 01b (cumulative, what the service
// program sends) and 11b (default cumulative) set the page to its defaults,
// which for a counter is zero: a list that names a page the drive keeps, with
// a page length that covers the list exactly and parameters of the length the
// drive takes, clears that page; without a list 11b clears every page. The
// drive keeps no thresholds: page control 00b or 10b with a list is refused,
// without one it changes nothing.
void OpticalDrive::LogSelect(Cmd& c) {
  const auto cdb = c.cdb();
  const bool pcr = cdb.u8(1) & 0x02;
  const uint8_t pc = cdb.u8(2) >> 6;
  const uint32_t length = cdb.u16(7);
  // Without a list, PCR or page control 3 clears every page, and any other combination changes
  // nothing.
  if (length == 0) {
    if (pcr || pc == 3) ClearLogPage(0xFF);
    return;
  }
  if (pcr || pc == 0 || pc == 2) {
    Check(c, 0x05, 0x24, 0x00);  // invalid field in CDB
    return;
  }
  // Fewer bytes of data-out than the length in the CDB is a parameter list length error.
  const auto list = c.out(length);
  if (list.size() < 4 || list.size() < length) {
    Check(c, 0x05, 0x1A, 0x00);  // parameter list length error
    return;
  }
  // The page length must cover the list exactly, and every parameter must have the length the
  // model takes. For example, with a parameter length of 4, a page length of 16 holds two 8-byte
  // parameters.
  const size_t pageLength = list.u16(2);
  bool fits = 4 + pageLength == list.size();
  for (size_t pos = 4; fits && pos < list.size();) {
    const size_t parameterLength = list.u8(pos + 3);
    fits = list.has(pos, 4 + parameterLength) && parameterLength == model_.logSelectParameterLength;
    pos += 4 + parameterLength;
  }
  // The page code is the low six bits of byte 0; a code the drive does not keep is refused.
  if (!fits || !ClearLogPage(list.u8(0) & 0x3F))
    Check(c, 0x05, 0x26, 0x00);  // invalid field in parameter list
}

// Mode 03h returns a descriptor that gives the buffer capacity, and mode 02h returns data from
// buffer 0; any other mode or buffer, or a range past the capacity, is an invalid field.
void OpticalDrive::ReadBuffer(Cmd& c) {
  const auto [mode, id, offset, allocation] = BufferFieldsOf(c);
  if (mode == 0x03 && id == 0) {  // descriptor
    uint8_t d[4] = {0, 0, 0, 0};
    platform::putU24(d + 1, kBufferCapacity);
    DataIn(c, d, sizeof d, allocation);
    return;
  }
  if (mode != 0x02 || id != 0 || uint64_t{offset} + allocation > kBufferCapacity) {
    Check(c, 0x05, 0x24, 0x00);  // invalid field in CDB
    return;
  }
  const uint32_t n = c.req.direction == platform::DataDirection::In && c.req.data
                         ? std::min(allocation, c.req.length)
                         : 0;
  // The buffer is kept as sparse 4096-byte pages, and pages never written read as zero. For
  // example, offset 5000 with 4000 bytes starts at page 4096, copies 5000 to 8191 from it, then
  // copies 8192 to 8999 from page 8192 if that page exists.
  if (n) {
    std::memset(c.req.data, 0, n);
    for (auto it = buffer_.lower_bound(offset / 4096 ? offset / 4096 * 4096 : 0);
         it != buffer_.end() && it->first < offset + n; ++it) {
      const uint32_t pageStart = it->first;
      const uint32_t from = std::max(pageStart, offset);
      const uint32_t to = std::min<uint32_t>(pageStart + 4096, offset + n);
      if (from < to) std::memcpy(c.req.data + (from - offset), it->second.data() + (from - pageStart), to - from);
    }
  }
  c.res.transferred = n;
  ChargeTransfer(c, n, timing_.busMBps);
}

// Pages are created zero-filled on first write, and a write may span two of them. For example,
// offset 4000 with 200 bytes puts 96 bytes in page 0 and 104 in page 4096. Only the bytes the
// data-out actually supplies are stored and counted.
bool OpticalDrive::StoreBuffer(Cmd& c, uint32_t offset, uint32_t length) {
  if (uint64_t{offset} + length > kBufferCapacity) {
    Check(c, 0x05, 0x24, 0x00);
    return false;
  }
  const auto data = c.out(length);
  const uint32_t n = static_cast<uint32_t>(data.size());
  for (uint32_t done = 0; done < n;) {
    const uint32_t at = offset + done;
    const uint32_t pageStart = at / 4096 * 4096;
    std::vector<uint8_t>& page = buffer_[pageStart];
    if (page.empty()) page.assign(4096, 0);
    const uint32_t chunk = std::min(n - done, pageStart + 4096 - at);
    std::memcpy(page.data() + (at - pageStart), c.req.data + done, chunk);
    done += chunk;
  }
  // bufferHigh_ is the end of the highest write, and it sets the size of BufferImage.
  if (n) bufferHigh_ = std::max(bufferHigh_, offset + n);
  c.res.transferred = n;
  ChargeTransfer(c, n, timing_.busMBps);
  return true;
}

// Rebuilds one contiguous image from 0 to bufferHigh_, with zeros in the gaps between pages.
std::vector<uint8_t> OpticalDrive::BufferImage() const {
  std::vector<uint8_t> image(bufferHigh_, 0);
  for (const auto& [start, page] : buffer_)
    if (start < bufferHigh_)
      std::memcpy(image.data() + start, page.data(), std::min<size_t>(4096, bufferHigh_ - start));
  return image;
}

// An image must start with the model's four magic bytes, followed by four printable characters
// that become the revision; an empty result means the image is refused.
std::string OpticalDrive::ImageRevision(const std::vector<uint8_t>& image) const {
  if (image.size() < 8 || std::memcmp(image.data(), model_.imageMagic, 4) != 0) return {};
  std::string rev(image.begin() + 4, image.begin() + 8);
  for (char ch : rev)
    if (ch < 0x20 || ch > 0x7E) return {};
  return rev;
}

void OpticalDrive::CommitFirmware(Cmd& c, const std::vector<uint8_t>& image) {
  const std::string revision = ImageRevision(image);
  if (revision.empty()) {
    Check(c, 0x05, 0x26, 0x00);  // not an image for this drive
    return;
  }
  identity_.revision = revision;
  buffer_.clear();
  bufferHigh_ = 0;
  // The drive answers this command, then restarts and is gone for a while.
  restartUntilMs_ = c.nowMs + c.us / 1000 + timing_.restartMs;
  afterRestart_ = true;
  reserved_ = false;
}

// ---------------------------------------------------------------------------
// Description and state.

bool OpticalDrive::ApplyDescription(const nlohmann::json& d, const std::string& where,
                                    std::string& error, std::initializer_list<const char*> ownKeys,
                                    const OwnDescription& readOwn) {
  // The keys are checked against the common keys plus the model's own, then the common part is
  // applied, then the model's reader works on a copy of the identity under the lock. The common
  // part is already in place when the model's reader fails, and identity_ is replaced only if it
  // succeeds.
  try {
    JsonReader r(d, where, error);
    std::vector<const char*> keys(std::begin(kCommonKeys), std::end(kCommonKeys));
    keys.insert(keys.end(), ownKeys.begin(), ownKeys.end());
    if (!r.OnlyKeys(keys) || !ApplyCommonDescription(d, where, error)) return false;
    DriveIdentity id = Info();
    std::lock_guard lock(stateMutex_);
    if (!readOwn(r, id)) return false;
    identity_ = id;
    return true;
  } catch (const std::exception& e) {
    error = where + ": " + e.what();
    return false;
  }
}

// Every field is read and checked before anything changes; only when all of them pass are they
// committed together under the lock, so a failing description leaves the drive as it was.
bool OpticalDrive::ApplyCommonDescription(const nlohmann::json& d, const std::string& where,
                                          std::string& error) {
  JsonReader r(d, where, error);
  DriveIdentity id = identity_;
  // The text fields must be printable, and each has a length cap. The serial must also be 1 to 10
  // digits or capital letters.
  auto text = [&](const char* key, std::string& out, size_t max) {
    if (!r.String(key, out, max)) return false;
    for (char ch : out)
      if (ch < 0x20 || ch > 0x7E) return r.Fail(r.At(key), "must be printable characters");
    return true;
  };
  if (!text("vendor", id.vendor, 8) || !text("product", id.product, 16) ||
      !text("revision", id.revision, 4) || !text("serial", id.serial, 10) ||
      !r.String("deviceName", id.deviceName, 32))
    return false;
  if (r.Has("serial")) {
    if (id.serial.empty() ||
        id.serial.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos)
      return r.Fail(r.At("serial"), "must be 1 to 10 digits and capital letters");
  }
  DriveTiming t = timing_;
  if (r.Has("timing") && !t.Apply(d["timing"], r.At("timing"), error)) return false;
  FaultSet f;
  // Faults start from the model's healthy rates, so rates the description leaves out stay healthy.
  f.rates = model_.healthyRates;
  if (r.Has("faults") && !f.Apply(d["faults"], r.At("faults"), error)) return false;
  bool powerOnAttention = true;
  if (!r.Bool("powerOnAttention", powerOnAttention)) return false;
  std::shared_ptr<Disc> disc;
  if (r.Has("disc") && !d["disc"].is_null()) {
    disc = Disc::FromJson(d["disc"], r.At("disc"), error);
    if (!disc) return false;
    std::string why;
    if (!AcceptsDisc(*disc, why)) return r.Fail(r.At("disc") + ".kind", "%s", why.c_str());
  }
  // A disc of null or no disc leaves the drive empty. "ejected" needs a disc. "ready" is accepted
  // with or without a disc. Any other word fails.
  MediaState media = disc ? MediaState::Ready : MediaState::Empty;
  if (r.Has("discState")) {
    std::string s;
    if (!r.String("discState", s, 16)) return false;
    if (s == "ejected" && disc)
      media = MediaState::Ejected;
    else if (s != "ready")
      return r.Fail(r.At("discState"), disc ? "must be \"ready\" or \"ejected\""
                                            : "needs a disc");
  }
  std::lock_guard lock(stateMutex_);
  identity_ = id;
  timing_ = t;
  faults_ = f;
  random_.Seed(f.rates.seed);
  ResetFaultProgress();
  disc_ = disc;
  media_ = media;
  // A ready cleaning disc counts as just inserted, so its first command starts the cleaning timer,
  // and that insertion's 28h then replaces the 29h set below.
  if (disc_ && disc_->IsCleaning() && media_ == MediaState::Ready) insertPending_ = true;
  // A drive built from its description has just been powered on: its first
  // command hears of it. A saved state restores the drive as it was left
  // (powered, with any attention still pending).
  if (powerOnAttention) unitAttention_ = std::make_pair(uint8_t{0x29}, uint8_t{0x00});
  return true;
}

// The media state is saved by name, each error page as five numbers in field order, and the
// attention as a pair. powered is written only when the drive is off. The random state, the load
// count and the defect serial are saved, and SaveExtra adds the model's own part.
nlohmann::json OpticalDrive::SaveState() const {
  std::lock_guard lock(stateMutex_);
  nlohmann::json s;
  s["revision"] = identity_.revision;
  for (const MediaName& m : kMediaNames)
    if (m.state == media_) s["media"] = m.name;
  s["disc"] = disc_ ? disc_->ToJson() : nlohmann::json();
  s["writeCache"] = writeCache_;
  s["readCacheDisable"] = readCacheDisable_;
  nlohmann::json pages;
  for (size_t i = 0; i < std::size(kErrorPages); ++i) {
    const ErrorCounterPage& p = pages_[i];
    char key[4];
    std::snprintf(key, sizeof key, "%02X", kErrorPages[i]);
    pages[key] = {p.retries, p.rereads, p.corrected, p.bytes, p.uncorrected};
  }
  s["errorPages"] = pages;
  if (disc_ && disc_->IsCleaning() && media_ == MediaState::Ready && !cleaned_) {
    // A cleaning in progress goes on when the lab is opened again.
    uint64_t left = timing_.cleanMs;
    if (cleanResumeMs_) {
      left = *cleanResumeMs_;
    } else if (!insertPending_) {
      const uint64_t now = clock_ ? clock_->monotonicMs() : 0;
      left = cleanUntilMs_ > now ? cleanUntilMs_ - now : 0;
    }
    s["cleanLeftMs"] = left;
  }
  // A pending UNIT ATTENTION waits for its command in the next program too:
  // the drive stays powered between programs.
  if (unitAttention_)
    s["attention"] = {unitAttention_->first, unitAttention_->second};
  if (!powered_) s["powered"] = false;
  s["loads"] = loads_;
  s["random"] = random_.State();
  s["defectSerial"] = defectSerial_;
  SaveExtra(s);
  return s;
}

// Everything is parsed and checked first; LoadExtra runs next, and only then is the state
// committed under the lock. The revision defaults to the current one, and power defaults to on.
bool OpticalDrive::LoadState(const nlohmann::json& state, std::string& error) {
  try {
    JsonReader r(state, "state", error);
    if (!r.Object()) return false;
    std::string revision;
    {
      std::lock_guard lock(stateMutex_);
      revision = identity_.revision;
    }
    if (!r.String("revision", revision, 4)) return false;
    MediaState media = MediaState::Empty;
    std::string mediaName = "empty";
    if (!r.String("media", mediaName, 16)) return false;
    bool known = false;
    for (const MediaName& m : kMediaNames)
      if (mediaName == m.name) {
        media = m.state;
        known = true;
      }
    if (!known) return r.Fail(r.At("media"), "unknown media state \"%s\"", mediaName.c_str());
    std::shared_ptr<Disc> disc;
    if (r.Has("disc") && !state["disc"].is_null()) {
      disc = Disc::FromJson(state["disc"], r.At("disc"), error);
      if (!disc) return false;
      std::string why;
      if (!AcceptsDisc(*disc, why)) return r.Fail(r.At("disc"), "%s", why.c_str());
    }
    // With no disc, the media state is forced to empty; a disc saved as empty is loaded Ready.
    if (!disc) media = MediaState::Empty;
    if (disc && media == MediaState::Empty) media = MediaState::Ready;
    bool wce = false, rcd = false, powered = true;
    if (!r.Bool("writeCache", wce) || !r.Bool("readCacheDisable", rcd) ||
        !r.Bool("powered", powered))
      return false;
    std::array<ErrorCounterPage, 5> pages{};
    if (r.Has("errorPages")) {
      const nlohmann::json& pj = state["errorPages"];
      if (!pj.is_object()) return r.Fail(r.At("errorPages"), "must be an object");
      for (size_t i = 0; i < std::size(kErrorPages); ++i) {
        char key[4];
        std::snprintf(key, sizeof key, "%02X", kErrorPages[i]);
        if (!pj.contains(key)) continue;
        const nlohmann::json& a = pj[key];
        bool ok = a.is_array() && a.size() == 5;
        for (size_t k = 0; ok && k < 5; ++k) ok = IsWhole(a[k]);
        if (!ok) return r.Fail(r.At("errorPages") + "." + key, "must be five whole numbers");
        // Every counter except the byte count is cut to 32 bits.
        pages[i] = {static_cast<uint32_t>(a[0].get<uint64_t>()),
                    static_cast<uint32_t>(a[1].get<uint64_t>()),
                    static_cast<uint32_t>(a[2].get<uint64_t>()), a[3].get<uint64_t>(),
                    static_cast<uint32_t>(a[4].get<uint64_t>())};
      }
    }
    uint32_t loads = 0, defectSerial = 0;
    uint64_t rnd = 1;
    std::optional<std::pair<uint8_t, uint8_t>> attention;
    if (!r.Attention("attention", attention)) return false;
    std::optional<uint64_t> cleanLeft;
    if (r.Has("cleanLeftMs")) {
      uint64_t left = 0;
      if (!r.Uint("cleanLeftMs", left, 0, 86400000)) return false;
      // The remaining cleaning time is kept only for a ready cleaning disc.
      if (disc && disc->IsCleaning() && media == MediaState::Ready) cleanLeft = left;
    }
    if (!r.U32("loads", loads) || !r.Uint("random", rnd, 0, ~0ull) ||
        !r.U32("defectSerial", defectSerial))
      return false;
    if (!LoadExtra(state, error)) return false;
    std::lock_guard lock(stateMutex_);
    identity_.revision = revision;
    disc_ = disc;
    media_ = media;
    insertPending_ = false;
    // No ready delay or insertion is pending after a load, so a ready disc can be used at once and
    // a 28h or 29h attention comes only from the saved pair.
    readyAtMs_ = 0;
    cleanUntilMs_ = 0;
    // A cleaning disc with no remaining time counts as already cleaned.
    cleaned_ = disc_ && disc_->IsCleaning() && !cleanLeft;
    cleanResumeMs_ = cleanLeft;
    unitAttention_ = attention;
    writeCache_ = wce;
    readCacheDisable_ = rcd;
    powered_ = powered;
    pages_ = pages;
    loads_ = loads;
    random_.SetState(rnd);
    defectSerial_ = defectSerial;
    return true;
  } catch (const std::exception& e) {
    error = std::string("state: ") + e.what();
    return false;
  }
}

}  // namespace sim
