#pragma once
// A small VXO drive for the log page tests: the unit serial number page, text
// log pages answered chunk by chunk (or refused), and every LOG SELECT kept
// with its parameter list.

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/SimDevice.h"

namespace reportstest {

// The reply to one LOG SENSE: the bytes the drive returns.
using Reply = std::vector<uint8_t>;

// A text page reply as the drive makes it: page code, the chunk count in
// bytes 2..3, the text from byte 4, then spaces up to `size` bytes.
inline Reply TextReply(uint8_t page, uint16_t chunks, const std::string& text,
                       size_t size = 65534) {
  Reply d(size, ' ');
  d[0] = page;
  d[1] = 0;
  d[2] = static_cast<uint8_t>(chunks >> 8);
  d[3] = static_cast<uint8_t>(chunks);
  std::memcpy(d.data() + 4, text.data(), std::min(text.size(), size - 4));
  return d;
}

class LogPageDrive final : public sim::SimDevice {
 public:
  std::string serial = "VX00000042";
  // page -> reply for a parameter pointer; a page without an entry is
  // ILLEGAL REQUEST.
  std::map<uint8_t, std::function<Reply(uint16_t pointer)>> pages;
  // Pages that answer CHECK CONDITION with this sense key.
  std::map<uint8_t, uint8_t> failing;
  // Pages whose chunks from this parameter pointer on are refused with
  // ILLEGAL REQUEST (the earlier ones are answered).
  std::map<uint8_t, uint16_t> refusedFrom;
  // Called before a LOG SENSE is answered (page, pointer).
  std::function<void(uint8_t, uint16_t)> onLogSense;

  struct Asked {
    uint8_t pageByte;
    uint16_t pointer;
    uint16_t allocation;
  };
  struct Select {
    std::array<uint8_t, 10> cdb;
    std::vector<uint8_t> list;
  };
  std::vector<Asked> Senses() const {
    std::lock_guard lock(mutex_);
    return senses_;
  }
  std::vector<Select> Selects() const {
    std::lock_guard lock(mutex_);
    return selects_;
  }

  platform::TargetInfo Identity() const override {
    platform::TargetInfo id;
    id.vendor = "VXO";
    id.product = "VXO-8000";
    id.revision = "2.10";
    return id;
  }

  void Execute(const platform::ScsiRequest& r, platform::ScsiResult& result,
               platform::Clock&) override {
    switch (r.cdb[0]) {
      case 0x12: {  // INQUIRY, unit serial number page
        if ((r.cdb[1] & 1) == 0 || r.cdb[2] != 0x80) break;
        Reply d = {0x07, 0x80, 0x00, static_cast<uint8_t>(serial.size())};
        d.insert(d.end(), serial.begin(), serial.end());
        Give(r, result, d);
        return;
      }
      case 0x4D: {  // LOG SENSE
        const uint8_t page = r.cdb[2] & 0x3F;
        const uint16_t pointer = static_cast<uint16_t>(r.cdb[5] << 8 | r.cdb[6]);
        {
          std::lock_guard lock(mutex_);
          senses_.push_back({r.cdb[2], pointer, static_cast<uint16_t>(r.cdb[7] << 8 | r.cdb[8])});
        }
        if (onLogSense) onLogSense(page, pointer);
        if (auto f = failing.find(page); f != failing.end()) {
          sim::SetCheckCondition(result, f->second, 0x11, 0x00);
          return;
        }
        if (auto f = refusedFrom.find(page); f != refusedFrom.end() && pointer >= f->second) break;
        auto it = pages.find(page);
        if (it == pages.end()) break;
        Give(r, result, it->second(pointer));
        return;
      }
      case 0x4C: {  // LOG SELECT
        Select s{};
        std::memcpy(s.cdb.data(), r.cdb.data(), s.cdb.size());
        if (r.data) s.list.assign(r.data, r.data + r.length);
        result.transferred = r.length;
        std::lock_guard lock(mutex_);
        selects_.push_back(s);
        return;
      }
      default:
        return;  // ready
    }
    sim::SetCheckCondition(result, 0x05, 0x24, 0x00);
  }

 private:
  static void Give(const platform::ScsiRequest& r, platform::ScsiResult& result, const Reply& d) {
    const uint32_t n = std::min<uint32_t>(r.length, static_cast<uint32_t>(d.size()));
    if (r.data && n) std::memcpy(r.data, d.data(), n);
    result.transferred = n;
  }

  mutable std::mutex mutex_;
  std::vector<Asked> senses_;
  std::vector<Select> selects_;
};

}  // namespace reportstest
