#pragma once
// A small simulated library for the map tests: element status of its slots,
// pickers, drives and IE ports (with or without volume tags), MOVE MEDIUM
// with the sense a changer gives, the door, the magazine, initialisation and
// rezero; and a drive stub that answers TEST UNIT READY.

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/AppFixture.h"
#include "app/DeviceInfoCommands.h"
#include "library/Library.h"
#include "sim/SimDevice.h"
#include "sim/SimHost.h"

namespace libtest {

struct Sense {
  uint8_t key = 0, asc = 0, ascq = 0;
};

struct Element {
  uint16_t address = 0;
  bool full = false;
  uint8_t media = 0xFF;
  std::string barcode;
  uint8_t scsiId = 0;
  bool idValid = true;
  bool notBus = false;
  bool sourceValid = false;
  uint16_t source = 0;
  bool invert = false;
  bool except = false;
};

struct MoveRecord {
  uint16_t transport = 0, source = 0, destination = 0;
  bool invert = false;
};

class TestChanger final : public sim::SimDevice {
 public:
  // type code -> elements in the library's order
  std::map<uint8_t, std::vector<Element>> elements;
  uint8_t modelCode = 2;
  int notReadyPolls = 0;                   // TEST UNIT READY fails this often first
  std::optional<Sense> nextMoveSense;      // the next MOVE MEDIUM answers this
  std::optional<Sense> doorSense;          // every OPEN/CLOSE DOOR answers this
  std::optional<Sense> readSense;          // READ ELEMENT STATUS answers this
  uint8_t readSenseType = 0;               // ... for this element type only
  uint32_t replyLimit = 0;                 // a reply is cut after this many bytes (0: none)
  bool ignoreCount = false;                // answers every element, however many were asked
  std::vector<MoveRecord> moves;
  std::vector<uint8_t> initModes;

  int Count(uint8_t opcode) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(opcode);
    return it == counts_.end() ? 0 : it->second;
  }
  // Slots, drives ...: 0-based index of the element at `address` of `type`.
  Element& At(uint8_t type, size_t index) { return elements[type].at(index); }

  platform::TargetInfo Identity() const override {
    platform::TargetInfo t;
    t.vendor = "TESTLIB";
    t.product = "CHANGER";
    t.revision = "1.00";
    return t;
  }

  void Execute(const platform::ScsiRequest& request, platform::ScsiResult& result,
               platform::Clock&) override {
    const uint8_t op = request.cdb[0];
    {
      std::lock_guard lock(mutex_);
      ++counts_[op];
    }
    std::vector<uint8_t> reply;
    switch (op) {
      case 0x00:
        if (notReadyPolls > 0) {
          --notReadyPolls;
          sim::SetCheckCondition(result, 0x02, 0x04, 0x01);
        }
        return;
      case 0x12:
        reply.assign(56, 0);
        reply[0] = 0x08;
        reply[4] = 51;
        reply[44] = modelCode;
        break;
      case 0x07:
        initModes.push_back(request.cdb[5]);
        return;
      case 0x01:
      case 0xC3:
        return;
      case 0x0C:
        if (doorSense) sim::SetCheckCondition(result, doorSense->key, doorSense->asc, doorSense->ascq);
        return;
      case 0xA5:
        DoMove(request, result);
        return;
      case 0xB8: {
        const uint8_t type = request.cdb[1] & 0x0F;
        if (readSense && (readSenseType == 0 || readSenseType == type)) {
          sim::SetCheckCondition(result, readSense->key, readSense->asc, readSense->ascq);
          return;
        }
        reply = ElementReply(type, (request.cdb[1] & 0x10) != 0,
                             static_cast<uint16_t>(request.cdb[4] << 8 | request.cdb[5]));
        const uint32_t allocation = static_cast<uint32_t>(request.cdb[7]) << 16 |
                                    static_cast<uint32_t>(request.cdb[8]) << 8 | request.cdb[9];
        if (reply.size() > allocation) reply.resize(allocation);
        if (replyLimit != 0 && reply.size() > replyLimit) reply.resize(replyLimit);
        break;
      }
      default:
        sim::SetCheckCondition(result, 0x05, 0x20, 0x00);
        return;
    }
    const uint32_t n = std::min<uint32_t>(request.length, static_cast<uint32_t>(reply.size()));
    if (request.data) std::memcpy(request.data, reply.data(), n);
    result.transferred = n;
  }

  // The reply as a library builds it: header, one page, descriptors of
  // length 16, or 52 with the volume tag (bytes 12-47).
  std::vector<uint8_t> ElementReply(uint8_t type, bool tags, uint16_t count) const {
    auto it = elements.find(type);
    const std::vector<Element> none;
    const std::vector<Element>& list = it == elements.end() ? none : it->second;
    const size_t n = ignoreCount ? list.size() : std::min<size_t>(count, list.size());
    const size_t length = tags ? 52 : 16;
    const size_t bytes = n * length;
    std::vector<uint8_t> r(16 + bytes, 0);
    r[2] = static_cast<uint8_t>(n >> 8);
    r[3] = static_cast<uint8_t>(n);
    r[5] = static_cast<uint8_t>((bytes + 8) >> 16);
    r[6] = static_cast<uint8_t>((bytes + 8) >> 8);
    r[7] = static_cast<uint8_t>(bytes + 8);
    r[8] = type;
    r[9] = tags ? 0x80 : 0;
    r[11] = static_cast<uint8_t>(length);
    r[13] = static_cast<uint8_t>(bytes >> 16);
    r[14] = static_cast<uint8_t>(bytes >> 8);
    r[15] = static_cast<uint8_t>(bytes);
    for (size_t i = 0; i < n; ++i) {
      const Element& e = list[i];
      uint8_t* d = r.data() + 16 + i * length;
      d[0] = static_cast<uint8_t>(e.address >> 8);
      d[1] = static_cast<uint8_t>(e.address);
      d[2] = static_cast<uint8_t>((e.full ? 0x01 : 0x00) | (e.except ? 0x04 : 0x00));
      if (type == 4) {
        d[6] = static_cast<uint8_t>((e.notBus ? 0x80 : 0) | (e.idValid ? 0x20 : 0));
        d[7] = e.scsiId;
      }
      d[9] = static_cast<uint8_t>((e.sourceValid ? 0x80 : 0) | (e.invert ? 0x40 : 0));
      d[10] = static_cast<uint8_t>(e.source >> 8);
      d[11] = static_cast<uint8_t>(e.source);
      if (tags) {
        for (size_t k = 0; k < 32; ++k)
          d[12 + k] = k < e.barcode.size() ? static_cast<uint8_t>(e.barcode[k]) : ' ';
      }
      d[length - 1] = e.full ? e.media : 0;
    }
    return r;
  }

 private:
  Element* Find(uint16_t address) {
    for (auto& [type, list] : elements)
      for (Element& e : list)
        if (e.address == address) return &e;
    return nullptr;
  }

  void DoMove(const platform::ScsiRequest& request, platform::ScsiResult& result) {
    MoveRecord m;
    m.transport = static_cast<uint16_t>(request.cdb[2] << 8 | request.cdb[3]);
    m.source = static_cast<uint16_t>(request.cdb[4] << 8 | request.cdb[5]);
    m.destination = static_cast<uint16_t>(request.cdb[6] << 8 | request.cdb[7]);
    m.invert = request.cdb[10] == 0x01;
    moves.push_back(m);
    if (nextMoveSense) {
      const Sense s = *nextMoveSense;
      nextMoveSense.reset();
      sim::SetCheckCondition(result, s.key, s.asc, s.ascq);
      if (s.key != 0x01) return;  // a recovered move still happens
    }
    Element* from = Find(m.source);
    Element* to = Find(m.destination);
    if (!from || !to) return sim::SetCheckCondition(result, 0x05, 0x21, 0x01);
    if (!from->full) return sim::SetCheckCondition(result, 0x05, 0x3B, 0x0E);
    if (to->full) return sim::SetCheckCondition(result, 0x05, 0x3B, 0x0D);
    to->full = true;
    to->media = from->media;
    to->barcode = from->barcode;
    to->invert = m.invert;
    to->sourceValid = true;
    to->source = m.source;
    from->full = false;
    from->media = 0xFF;
    from->barcode.clear();
  }

  mutable std::mutex mutex_;
  std::map<uint8_t, int> counts_;
};

// A drive seen only through TEST UNIT READY.
class DriveStub final : public sim::SimDevice {
 public:
  int notReadyPolls = 0;        // NOT READY this often first
  std::optional<Sense> failure;  // every TEST UNIT READY answers this
  int turs = 0;

  platform::TargetInfo Identity() const override {
    platform::TargetInfo t;
    t.vendor = "VXO";
    t.product = "DRIVE";
    t.revision = "1.00";
    return t;
  }
  void Execute(const platform::ScsiRequest& request, platform::ScsiResult& result,
               platform::Clock&) override {
    if (request.cdb[0] != 0x00) return sim::SetCheckCondition(result, 0x05, 0x20, 0x00);
    ++turs;
    if (failure) return sim::SetCheckCondition(result, failure->key, failure->asc, failure->ascq);
    if (notReadyPolls > 0) {
      --notReadyPolls;
      sim::SetCheckCondition(result, 0x02, 0x04, 0x01);
    }
  }
};

inline Element MakeElement(uint16_t address, uint8_t scsiId = 0) {
  Element e;
  e.address = address;
  e.scsiId = scsiId;
  return e;
}

// Slots 1..n at 0x100 + i, pickers at 0x10, drives at 0x200 + i with ids
// 1.., IE ports at 0x300 + i. `full` lists the 1-based full slots with
// their media.
inline void Fill(TestChanger& c, size_t slots, size_t drives, size_t ports,
                 const std::vector<std::pair<size_t, uint8_t>>& full = {}) {
  c.elements.clear();
  for (size_t i = 0; i < slots; ++i)
    c.elements[2].push_back(MakeElement(static_cast<uint16_t>(0x100 + i)));
  c.elements[1].push_back(MakeElement(0x10));
  for (size_t i = 0; i < drives; ++i)
    c.elements[4].push_back(MakeElement(static_cast<uint16_t>(0x200 + i), static_cast<uint8_t>(i + 1)));
  for (size_t i = 0; i < ports; ++i)
    c.elements[3].push_back(MakeElement(static_cast<uint16_t>(0x300 + i)));
  for (const auto& [slot, media] : full) {
    c.elements[2].at(slot - 1).full = true;
    c.elements[2].at(slot - 1).media = media;
  }
}

// A program state with the library on port 0 target 6 and its drives on
// the same port, ids 1 and up.
struct LibraryLab {
  explicit LibraryLab(size_t driveCount = 2) {
    sim::SimPort p;
    p.driver = "SIMPORT";
    port = f.host.AddPort(p);
    changer = std::make_shared<TestChanger>();
    f.host.Attach(port, 6, changer);
    for (size_t i = 0; i < driveCount; ++i) {
      drives.push_back(std::make_shared<DriveStub>());
      f.host.Attach(port, static_cast<uint8_t>(i + 1), drives.back());
    }
    Fill(*changer, 20, driveCount, 2);
    state = &f.Start();
    app::RegisterDeviceInfoDialogs(*state);
    library::RegisterLibraryDialogs(*state);
    state->SetSelectedDevice({port, 6, 0});
    // No element initialisation unless a test wants it.
    f.application.SetAnswerer([this](const ui::MessageRequest& r) -> std::optional<ui::ModalResult> {
      questions.push_back(r.caption);
      if (r.buttons == ui::MessageButtons::YesNo) return initAnswers ? ui::ModalResult::Yes : ui::ModalResult::No;
      return std::nullopt;
    });
  }

  std::unique_ptr<library::TMapForm> Open() {
    auto form = std::make_unique<library::TMapForm>(*state);
    f.application.ShowModeless(*form);
    return form;
  }

  // Message boxes of that caption, in order.
  std::vector<std::string> Boxes(const std::string& caption) const {
    std::vector<std::string> out;
    for (const ui::MessageRecord& m : f.application.MessageLog())
      if (m.caption == caption) out.push_back(m.text);
    return out;
  }

  apptest::AppFixture f;
  uint8_t port = 0;
  std::shared_ptr<TestChanger> changer;
  std::vector<std::shared_ptr<DriveStub>> drives;
  app::AppState* state = nullptr;
  bool initAnswers = false;
  std::vector<std::string> questions;
};

}  // namespace libtest
