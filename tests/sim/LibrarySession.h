/*
 * Builds a two-library lab description as JSON text, opens it through sim::Lab, and gives tests
 * one Session that turns helper calls into SCSI command blocks for the lab's host. Send fills a
 * ScsiRequest and points it at a buffer of its own for data in, or at the caller's vector for data
 * out. It then runs the request through lab->Host().execute and trims the reply to the bytes
 * transferred. The session keeps only a reference to the clock, so the clock must outlive it. If
 * Lab::Open fails, the constructor records a test failure and leaves lab null, yet every helper
 * still goes through lab.
 */
#pragma once
// A lab with an H-series library (port 0, target 6) and an Hv-series library
// (port 1, target 6), each with a VXO drive and a few discs, and the commands
// a host sends them. Every test of the simulated libraries sends its commands
// through this session.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/BigEndian.h"
#include "platform/Clock.h"
#include "sim/OpticalDrive.h"
#include "sim/Lab.h"
#include "sim/Library.h"

namespace libtest {

// Reply data kept by value, read as the reports read it.
struct Bytes {
  std::vector<uint8_t> d;
  platform::ByteReader r() const { return {d.data(), d.size()}; }
  uint8_t u8(size_t at) const { return r().u8(at); }
  uint16_t u16(size_t at) const { return r().u16(at); }
  uint32_t u24(size_t at) const { return r().u24(at); }
  uint32_t u32(size_t at) const { return r().u32(at); }
  std::string text(size_t at, size_t count) const { return r().text(at, count); }
};

struct Reply {
  platform::ScsiResult result;
  std::vector<uint8_t> data;
  // The sense key is the low nibble of sense byte 2, read only on CHECK CONDITION (status 2).
  uint8_t key() const { return result.scsiStatus == 2 ? result.sense[2] & 0x0F : 0; }
  // Sense key, ASC and ASCQ as one number (0 for GOOD).
  uint32_t code() const {
    // Example: key 6, ASC 0x29, ASCQ 0x00 give 0x062900, the form the tests compare against.
    return result.scsiStatus == 2 ? (uint32_t{key()} << 16) | (result.sense[12] << 8) |
                                        result.sense[13]
                                  : 0;
  }
  // Looks at the host status alone; the SCSI status is not consulted.
  bool noAnswer() const { return result.hostStatus == 0x01; }
  Bytes bytes() const { return {data}; }
};

// `h` and `hv` are merged into the two libraries' descriptions.
inline std::string LabText(const nlohmann::json& h = {}, const nlohmann::json& hv = {}) {
  auto disc = [](const char* serial) { return nlohmann::json{{"kind", "WO"}, {"serial", serial}}; };
  nlohmann::json hLib = {{"target", 6},
                         {"kind", "h-library"},
                         {"slots", 12},
                         {"timing", {{"commandOverheadUs", 0}}},
                         {"drives", {{{"port", 0}, {"target", 1}}}},
                         {"discs", {{{"slot", 1}, {"disc", disc("0000000b01")}},
                                    {{"slot", 2}, {"disc", disc("0000000b02")}}}}};
  // The copy is taken before the overrides, so the Hv library keeps the H library's timing and
  // discs. It differs in kind, slot count, pickers and its drive on port 1.
  nlohmann::json hvLib = hLib;
  hvLib["kind"] = "hv-library";
  hvLib["slots"] = 24;
  hvLib["pickers"] = 2;
  hvLib["drives"] = {{{"port", 1}, {"target", 1}}};
  // update merges top-level keys only, so {"discs": []} drops both discs. The default argument is
  // null, not an object, and adds nothing.
  hLib.update(h.is_object() ? h : nlohmann::json::object());
  hvLib.update(hv.is_object() ? hv : nlohmann::json::object());
  // Both libraries sit on target 6 of their own port, which matches Send's default target and
  // Library().
  nlohmann::json lab = {
      {"ports",
       {{{"devices", {{{"target", 1}, {"kind", "vxo"}, {"serial", "VX00000021"}}, hLib}}},
        {{"devices", {{{"target", 1}, {"kind", "vxo"}, {"serial", "VX00000022"}}, hvLib}}}}}};
  return lab.dump();
}

inline sim::LabOptions Options(const std::string& text, const std::string& workdir = {}) {
  sim::LabOptions o;
  o.labText = text;
  o.workdir = workdir;
  return o;
}

struct Session {
  Session(platform::Clock& c, const sim::LabOptions& options) : clock(c) {
    sim::LabOpening opened = sim::Lab::Open(clock, options);
    EXPECT_TRUE(opened.lab) << opened.error;
    if (!opened.lab) return;
    lab = std::move(opened.lab);
  }
  std::shared_ptr<sim::Library> Library(uint8_t port) const {
    // Null when the device there is not a sim::Library.
    return std::dynamic_pointer_cast<sim::Library>(lab->DeviceAt(port, 6));
  }

  std::shared_ptr<sim::OpticalDrive> Drive(uint8_t port, uint8_t target) const {
    return std::dynamic_pointer_cast<sim::OpticalDrive>(lab->DeviceAt(port, target));
  }

  // Data in (`length` bytes asked) or, with `out`, data out; to the library
  // unless another target is given.
  Reply Send(uint8_t port, std::vector<uint8_t> cdb, uint32_t length = 0,
             std::vector<uint8_t> out = {}, uint8_t target = 6) {
    platform::ScsiRequest r;
    r.port = port;
    r.target = target;
    std::copy(cdb.begin(), cdb.end(), r.cdb.begin());
    r.cdbLength = static_cast<uint8_t>(cdb.size());
    Reply reply;
    // Data out takes precedence: with both out and length given, length is ignored.
    if (!out.empty()) {
      r.direction = platform::DataDirection::Out;
      r.data = out.data();
      r.length = static_cast<uint32_t>(out.size());
    } else if (length) {
      // Filling with 0xEE makes bytes the device never wrote stand out before the resize below.
      // Example: 60 asked and 36 transferred leaves 36 bytes.
      reply.data.assign(length, 0xEE);
      r.direction = platform::DataDirection::In;
      r.data = reply.data.data();
      r.length = length;
    }
    reply.result = lab->Host().execute(r);
    // For data out, reply.data stays empty.
    if (out.empty()) reply.data.resize(reply.result.transferred);
    return reply;
  }
  Reply Tur(uint8_t port) { return Send(port, {0x00, 0, 0, 0, 0, 0}); }
  // Past the power-on attention.
  void Ready(uint8_t port) {
    // The first answer, whatever it is, is thrown away; only the second must be GOOD.
    Tur(port);
    ASSERT_EQ(Tur(port).code(), 0u);
  }
  Reply LogSense(uint8_t port, uint8_t page, uint16_t allocation = 65535, uint8_t pc = 1,
                 uint16_t pointer = 0) {
    // The page control goes in bits 6-7 of byte 2 and the page in the low bits, so pc 1 and page
    // 0x30 give 0x70. The pointer and allocation are big-endian, and the allocation also sizes the
    // data buffer.
    return Send(port,
                {0x4D, 0, static_cast<uint8_t>(pc << 6 | page), 0, 0,
                 static_cast<uint8_t>(pointer >> 8), static_cast<uint8_t>(pointer),
                 static_cast<uint8_t>(allocation >> 8), static_cast<uint8_t>(allocation), 0},
                allocation);
  }
  // READ ELEMENT STATUS of an element type (0: all).
  Reply Status(uint8_t port, uint8_t type, bool tags = false, uint16_t start = 0,
               uint16_t count = 700, uint32_t allocation = 65536) {
    // Tags sets bit 0x10 beside the type in byte 1. The allocation fills bytes 7-9 as 24 bits and
    // is also the buffer size.
    return Send(port,
                {0xB8, static_cast<uint8_t>(type | (tags ? 0x10 : 0)),
                 static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start),
                 static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), 0,
                 static_cast<uint8_t>(allocation >> 16), static_cast<uint8_t>(allocation >> 8),
                 static_cast<uint8_t>(allocation), 0, 0},
                allocation);
  }
  // MOVE MEDIUM; transport 0 lets the library choose its picker.
  Reply Move(uint8_t port, uint16_t source, uint16_t destination, bool invert = false,
             uint16_t transport = 0) {
    // Transport, source and destination are big-endian in bytes 2-7; invert is bit 0 of byte 10.
    // There is no data phase.
    return Send(port, {0xA5, 0, static_cast<uint8_t>(transport >> 8),
                       static_cast<uint8_t>(transport), static_cast<uint8_t>(source >> 8),
                       static_cast<uint8_t>(source), static_cast<uint8_t>(destination >> 8),
                       static_cast<uint8_t>(destination), 0, 0,
                       static_cast<uint8_t>(invert ? 1 : 0), 0});
  }
  Reply Inquiry(uint8_t port) { return Send(port, {0x12, 0, 0, 0, 60, 0}, 60); }
  std::string Revision(uint8_t port) {
    const Reply r = Inquiry(port);
    // Revision is bytes 32-35 of the 60-byte inquiry; a reply shorter than 36 bytes gives an empty
    // string.
    return r.data.size() >= 36 ? std::string(r.data.begin() + 32, r.data.begin() + 36) : "";
  }

  platform::Clock& clock;
  std::unique_ptr<sim::Lab> lab;
};

// Lets a fixture inherit the clock ahead of Session, whose constructor takes it by reference.
struct VirtualClockHolder {
  platform::VirtualClock virtualClock;
};

// The ports of the H and Hv libraries that LabText builds.
constexpr uint8_t kH = 0;
constexpr uint8_t kHv = 1;

}  // namespace libtest
