#pragma once
// Small simulated devices for the dialog tests: a device that answers by
// opcode (inquiry and its pages, readiness, capacity, request sense), and a
// program state on two simulated ports with the dialogs registered.

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/AppFixture.h"
#include "app/DeviceInfoCommands.h"
#include "sim/SimDevice.h"
#include "sim/SimHost.h"

namespace apptest {

// Inquiry bytes: peripheral, flags of byte 7, then the texts padded with
// spaces to their fields (vendor 8, product 16, revision 4, date code 4,
// serial 10, identifier 6).
inline std::vector<uint8_t> InquiryBytes(uint8_t peripheral, uint8_t byte7,
                                         const std::string& vendor, const std::string& product,
                                         const std::string& revision,
                                         const std::string& vendorFields = {}) {
  std::vector<uint8_t> d(56, 0);
  d[0] = peripheral;
  d[1] = 0x80;  // removable
  d[2] = 0x02;  // ANSI version 2
  d[3] = 0x02;  // response data format 2
  d[4] = 51;    // additional length
  d[7] = byte7;
  auto put = [&](size_t at, size_t n, const std::string& s) {
    for (size_t i = 0; i < n; ++i) d[at + i] = i < s.size() ? static_cast<uint8_t>(s[i]) : ' ';
  };
  put(8, 8, vendor);
  put(16, 16, product);
  put(32, 4, revision);
  if (!vendorFields.empty()) put(36, 20, vendorFields);
  return d;
}

// A device that answers by opcode. Replies are data-in byte strings; a
// missing reply is CHECK CONDITION, ILLEGAL REQUEST.
class TableDevice final : public sim::SimDevice {
 public:
  TableDevice(std::string vendor, std::string product, std::string revision = "0001") {
    identity_.vendor = std::move(vendor);
    identity_.product = std::move(product);
    identity_.revision = std::move(revision);
  }

  std::vector<uint8_t> inquiry;                   // standard data
  std::map<uint8_t, std::vector<uint8_t>> pages;  // vital product data pages
  std::vector<uint8_t> capacity;                  // READ CAPACITY reply
  std::vector<uint8_t> requestSense;              // REQUEST SENSE reply
  bool ready = true;                              // TEST UNIT READY and page C1h

  int Count(uint8_t opcode) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(opcode);
    return it == counts_.end() ? 0 : it->second;
  }

  platform::TargetInfo Identity() const override { return identity_; }

  void Execute(const platform::ScsiRequest& request, platform::ScsiResult& result,
               platform::Clock&) override {
    const uint8_t opcode = request.cdb[0];
    {
      std::lock_guard lock(mutex_);
      ++counts_[opcode];
    }
    const std::vector<uint8_t>* reply = nullptr;
    switch (opcode) {
      case 0x00:  // TEST UNIT READY
        if (!ready) sim::SetCheckCondition(result, 0x02, 0x3A, 0x00);
        return;
      case 0x12:  // INQUIRY
        if ((request.cdb[1] & 1) == 0) {
          reply = &inquiry;
        } else if (request.cdb[2] == 0xC1 && !ready) {
          sim::SetCheckCondition(result, 0x02, 0x3A, 0x00);
          return;
        } else if (auto it = pages.find(request.cdb[2]); it != pages.end()) {
          reply = &it->second;
        }
        break;
      case 0x25:
        reply = &capacity;
        break;
      case 0x03:
        reply = &requestSense;
        break;
      default:
        break;
    }
    if (!reply || reply->empty()) {
      sim::SetCheckCondition(result, 0x05, 0x24, 0x00);
      return;
    }
    const uint32_t n = std::min<uint32_t>(request.length, static_cast<uint32_t>(reply->size()));
    if (request.data) std::memcpy(request.data, reply->data(), n);
    result.transferred = n;
  }

 private:
  platform::TargetInfo identity_;
  mutable std::mutex mutex_;
  std::map<uint8_t, int> counts_;
};

// A VXO drive: optical memory device with the 16-bit wide bus flag, its own
// inquiry fields, and the medium serial page while it holds a disc.
inline std::shared_ptr<TableDevice> MakeVxoDrive(bool disc) {
  auto d = std::make_shared<TableDevice>("VXO", "VXO-8000", "2.10");
  d->inquiry = InquiryBytes(0x07, 0x32, "VXO", "VXO-8000", "2.10", "0423SN12345678ID0042");
  d->pages[0xC1] = {0x07, 0xC1, 0x00, 0x08, 0, 0, 0, 0x1A, 0x2B, 0x3C, 0x4D, 0x05};
  d->capacity = {0x00, 0x1F, 0xFF, 0xFF, 0x00, 0x00, 0x20, 0x00};
  d->requestSense = {0x70, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  d->ready = disc;
  return d;
}

// An H-series library: medium changer with a unit serial number page whose
// text has spaces around it.
inline std::shared_ptr<TableDevice> MakeLibrary() {
  auto d = std::make_shared<TableDevice>("VARNHOLT", "H-LIBRARY 12", "3.01");
  d->inquiry =
      InquiryBytes(0x08, 0x00, "VARNHOLT", "H-LIBRARY 12", "3.01", "XXXXNOTUSED1234567890");
  std::vector<uint8_t> page = {0x08, 0x80, 0x00, 0x14};
  for (char c : std::string("  HL-0042A7    ")) page.push_back(static_cast<uint8_t>(c));
  page.resize(24, ' ');
  d->pages[0x80] = page;
  return d;
}

// Port 0 "SIMPORT": a VXO drive on target 1 (with a disc), a target on 4
// that the port lists without a vendor. Port 1 "SECONDHBA": a library on 3
// and a VXO drive without a disc on 5. Both initiators are on id 7.
struct TwoPortLab {
  explicit TwoPortLab(AppFixture& f) {
    sim::SimPort p0;
    p0.driver = "SIMPORT";
    const uint8_t a = f.host.AddPort(p0);
    sim::SimPort p1;
    p1.driver = "SECONDHBA";
    const uint8_t b = f.host.AddPort(p1);
    drive = MakeVxoDrive(true);
    ghost = std::make_shared<TableDevice>("", "GHOST");
    library = MakeLibrary();
    empty = MakeVxoDrive(false);
    f.host.Attach(a, 1, drive);
    f.host.Attach(a, 4, ghost);
    f.host.Attach(b, 3, library);
    f.host.Attach(b, 5, empty);
  }
  std::shared_ptr<TableDevice> drive, ghost, library, empty;
};

// Messages of one caption, in order.
inline std::vector<std::string> TextsTitled(const std::vector<ui::MessageRecord>& boxes,
                                            const std::string& caption) {
  std::vector<std::string> out;
  for (const ui::MessageRecord& m : boxes)
    if (m.caption == caption) out.push_back(m.text);
  return out;
}

}  // namespace apptest
