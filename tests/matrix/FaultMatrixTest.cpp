// The fault matrix: each dialog command runs once on the simulated lab and
// its command trace gives the distinct commands it sent; each of those is
// then met, one case at a time, by a fault staged on the bus (selection
// time-out, BUSY, each sense key, a short transfer, the device gone, the
// drive's disc taken out). Every case must end, leave no run going, never
// report a failure as success, keep the record files in whole lines and
// keep every disc of the lab.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/TempDir.h"
#include "matrix/MatrixRun.h"
#include "sim/BuiltinLab.h"
#include "sim/LabState.h"

namespace matrix {
namespace {

using apptest::ReadFile;
using apptest::TempDir;
using apptest::WriteFile;

struct Dialog {
  const char* name;
  Invocation call;
};

app::CommandArguments Options(std::map<std::string, std::string> options,
                              std::vector<std::string> positional = {}) {
  app::CommandArguments a;
  a.options = std::move(options);
  a.positional = std::move(positional);
  return a;
}

// An image of `size` bytes: magic and revision, then a pattern.
std::string Image(const std::string& head, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  bytes.replace(0, head.size(), head);
  return bytes;
}

// The firmware files the downloads send, made once.
const std::string& FirmwareFolder() {
  static TempDir folder;
  static const bool made = [] {
    const std::string vxo = Image("VXFWUC77", 12 * 32768);
    for (int i = 1; i <= 12; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "fw.%03d", i);
      WriteFile(folder.file(name), vxo.substr((i - 1) * 32768, 32768));
    }
    WriteFile(folder.file("lib.mcf"), Image("LBFWH777", 1365 * 258));
    WriteFile(folder.file("mo.dix"), Image("MOFWM777", 40000));
    return true;
  }();
  (void)made;
  return folder.path();
}

const std::vector<Dialog>& Dialogs() {
  const std::string fw = FirmwareFolder();
  static const std::vector<Dialog> dialogs = {
      {"basic performance", {"bp", "0:2:0", {}}},
      {"MO basic performance", {"mo-bp", "1:4:0", {}}},
      {"map media", {"map-media", "0:1:0", Options({{"--end", "3000"}, {"--length", "1000"}})}},
      {"OPC", {"opc", "0:1:0", {}}},
      {"log sense", {"logsense", "0:1:0", {}}},
      {"clear logs", {"clear-logs", "0:1:0", {}}},
      {"transfer rate", {"xfer-rate", "0:1:0", Options({{"--mbytes", "1"}})}},
      {"defect list", {"report-defects", "0:1:0", {}}},
      {"VXO firmware", {"fw-vxo", "0:3:0", Options({{"--file", fw + "/fw.001"}})}},
      {"MO firmware", {"fw-mo", "1:4:0", Options({{"--file", fw + "/mo.dix"}})}},
      {"library firmware",
       {"fw-lib", "2:6:0", Options({{"--file", fw + "/lib.mcf"}, {"--single-bank", ""}})}},
      {"H library log", {"report-hlib", "2:6:0", {}}},
      {"Hv library log", {"report-hv", "3:6:0", {}}},
      {"library map", {"lib-map", "2:6:0", {}}},
      {"library move", {"lib-move", "2:6:0", Options({}, {"slot 1", "slot 4"})}},
      {"library functional test",
       {"lib-funtest", "3:6:0",
        Options({{"--no-bp", ""}, {"--cycle", ""}, {"--minutes", "0"}, {"--cycles", "1"}})}},
      {"library OPC", {"lib-opc", "2:6:0", Options({{"--inhibit-bp", ""}})}},
  };
  return dialogs;
}

// Every disc of a saved lab state, by kind, serial and barcode.
std::multiset<std::string> Discs(const std::string& workdir) {
  std::multiset<std::string> discs;
  const std::string text = ReadFile(workdir + "/" + sim::kLabStateFileName);
  const nlohmann::json state = nlohmann::json::parse(text, nullptr, false);
  std::vector<const nlohmann::json*> todo{&state};
  while (!todo.empty()) {
    const nlohmann::json* j = todo.back();
    todo.pop_back();
    if (j->is_object() && j->contains("kind") && (*j)["kind"].is_string()) {
      const std::string kind = (*j)["kind"];
      if (kind == "WO" || kind == "RW" || kind == "MO" || kind == "CLEAN")
        discs.insert(kind + "/" + j->value("serial", "") + "/" + j->value("barcode", ""));
    }
    if (j->is_structured())
      for (const auto& item : j->items()) todo.push_back(&item.value());
  }
  return discs;
}

// How many of the faults each opcode of a run meets, by the size of its
// good run: a short run meets them all, a longer one every fourth (taken in
// turn by opcode), a long one (the basic performance tests send thousands of
// commands) one, so the matrix stays within seconds.
size_t FaultStride(size_t commandsSent, size_t faults) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Sanitized builds run many times slower: one fault per opcode there.
  return faults;
#endif
  if (commandsSent <= 120) return 1;
  if (commandsSent <= 400) return 4;
  return faults;
}

struct Fault {
  std::string name;
  nlohmann::json staged;  // reply and sense
};

std::vector<Fault> Faults() {
  std::vector<Fault> faults = {
      {"selection time-out", {{"reply", "noAnswer"}}},
      {"busy", {{"reply", "busy"}}},
      {"short transfer", {{"reply", "short"}, {"bytes", 3}}},
      {"device gone", {{"reply", "vanish"}}},
      {"disc removed", {{"reply", "removeDisc"}}},
  };
  // Each sense key with an additional sense code of its kind.
  const int asc[16] = {0, 0x17, 0x04, 0x11, 0x44, 0x24, 0x29, 0x27,
                       0x00, 0x80, 0x00, 0x47, 0x00, 0x00, 0x1D, 0x00};
  for (int key = 1; key < 16; ++key)
    faults.push_back({"sense key " + std::to_string(key),
                      {{"reply", "check"}, {"key", key}, {"asc", asc[key]}}});
  return faults;
}

// The faults a run may meet and still end well: a probe the program goes on
// after (TEST UNIT READY, INQUIRY of the start and of the bus scans), a
// recovered error, a unit attention taken and the command sent again, and
// each dialog's own documented recovery. A short transfer and a disc taken
// out are measured, not judged here (see docs/reliability.md).
bool MayRecover(const std::string& command, int opcode, const std::string& fault) {
  struct Recovery {
    const char* command;
    int opcode;
    const char* fault;
  };
  static const Recovery kRecoveries[] = {
      {"map-media", 0x2F, "sense key 3"},  // a medium error goes into the map
      {"map-media", 0x2F, "sense key 8"},  // a blank stretch goes into the map
      {"logsense", 0x4D, "sense key 5"},   // a page the drive lacks: its header only
      {"lib-opc", 0x4D, "sense key 5"},    // the same for the pages saved first
      {"bp", 0x03, nullptr},               // the vendor counters of the log, when given
      {"opc", 0x03, nullptr},              // the same in the OPC check's own run
      // The first READ is the signature search, which goes on to the next of
      // the last five blocks.
      {"bp", 0x28, nullptr},
      {"mo-bp", 0x28, nullptr},
      // The OPC write looks for a blank block and writes it again and again
      // at the next block until it holds.
      {"opc", 0x28, nullptr},
      {"opc", 0x2E, nullptr},
      {"opc", 0x35, nullptr},
      {"lib-opc", 0x28, nullptr},
      {"lib-opc", 0x2E, nullptr},
      {"lib-opc", 0x35, nullptr},
      // A library that does not position on request is run without it.
      {"lib-funtest", 0x2B, "sense key 5"},
      // The MO download has committed when it releases the drive: a failed
      // release is shown ("Release Failed"), the download stands.
      {"fw-mo", 0x17, nullptr},
  };
  if (opcode == 0x00 || opcode == 0x12) return true;
  if (fault == "sense key 1" || fault == "sense key 6") return true;
  if (fault == "short transfer" || fault == "disc removed") return true;
  for (const Recovery& r : kRecoveries)
    if (command == r.command && opcode == r.opcode && (!r.fault || fault == r.fault)) return true;
  return false;
}

std::string LabWith(const nlohmann::json& fault) {
  nlohmann::json lab = nlohmann::json::parse(sim::BuiltinLabText());
  // The drives start without their power-on attention: the good run and
  // every case then meet only the fault staged.
  for (auto& port : lab["ports"])
    for (auto& device : port["devices"])
      if (device["kind"] == "vxo" || device["kind"] == "mo") device["powerOnAttention"] = false;
  if (!fault.is_null()) lab["faults"]["commands"] = nlohmann::json::array({fault});
  return lab.dump();
}

// Some log of the working directory (the program's run log, or the log the
// run used as its run log) has an event header.
bool HasEventLine(const std::string& workdir) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(workdir)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    const std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
    if ((ext == ".Log" || ext == ".log") &&
        ReadFile(entry.path().string()).find("Event occurred on") != std::string::npos)
      return true;
  }
  return false;
}

// A file of whole lines ends in a line end.
void ExpectWholeLines(const std::string& path, const std::string& where) {
  if (!std::filesystem::exists(path)) return;
  const std::string text = ReadFile(path);
  if (!text.empty()) {
    EXPECT_EQ(text.back(), '\n') << where << ": " << path << " ends in a part line";
  }
}

// An OPC record file: its header line, then records each starting on a new
// line, written field by field as the run goes ("value,"), so a run that
// stopped leaves a record with fewer fields, never a part of a field.
void ExpectRecords(const std::string& path, const char* header, const std::string& where) {
  if (!std::filesystem::exists(path)) return;
  const std::string text = ReadFile(path);
  ASSERT_EQ(text.rfind(header, 0), 0u) << where << ": " << path;
  const size_t fields = static_cast<size_t>(std::count(header, header + std::strlen(header), ',')) + 1;
  size_t at = std::strlen(header);
  while (at < text.size()) {
    ASSERT_EQ(text.compare(at, 2, "\r\n"), 0) << where << ": " << path << " at " << at;
    const size_t end = std::min(text.find("\r\n", at + 2), text.size());
    const std::string record = text.substr(at + 2, end - at - 2);
    EXPECT_TRUE(!record.empty() && record.back() == ',') << where << ": " << record;
    EXPECT_LE(static_cast<size_t>(std::count(record.begin(), record.end(), ',')), fields)
        << where << ": " << record;
    EXPECT_EQ(record.find_first_of("\r\n"), std::string::npos) << where << ": " << record;
    at = end;
  }
}

void ExpectRecordFiles(const std::string& workdir, const std::string& where) {
  ExpectWholeLines(workdir + "/VXOapp.Log", where);
  ExpectWholeLines(workdir + "/Data/BasicPerf.txt", where);
  ExpectRecords(workdir + "/OPCfiles/OPC_Clean.Txt",
                "DateTime,DriveSN,DriveFW,Disc1SN,OPC1,Clean,Disc2SN,OPC2", where);
  ExpectRecords(workdir + "/OPCfiles/LOPC_Clean.Txt",
                "DateTime,DriveSN,DriveFW,DiscSN,BP,OPC1,Clean,OPC2", where);
}

class FaultMatrix : public testing::TestWithParam<size_t> {};

TEST_P(FaultMatrix, EveryCommandOfTheDialogMeetsEveryFault) {
  // Each case saves the lab state (written through to the disk): a memory
  // file system keeps the matrix to seconds where one is there.
  if (std::filesystem::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 0);
  const std::vector<Fault> faults = Faults();
  std::map<std::string, int> outcomes;
  int cases = 0;
  const Dialog& d = Dialogs()[GetParam()];
  {
    TempDir good;
    const std::string goodLab = good.path() + "/lab.json";
    WriteFile(goodLab, LabWith(nullptr));
    const RunResult base = RunInProcess(d.call, good.path(), goodLab);
    ASSERT_TRUE(base.openError.empty()) << d.name << ": " << base.openError;
    ASSERT_EQ(base.exitCode, 0) << d.name << "\n" << base.out << base.err;
    const std::multiset<std::string> discs = Discs(good.path());
    // Each opcode once, at the first address that got it.
    std::map<int, std::pair<int, int>> firstAt;
    for (const SentCommand& c : base.trace) firstAt.emplace(c.opcode, std::make_pair(c.port, c.target));
    std::set<std::tuple<int, int, int>> distinct;
    for (const auto& [op, at] : firstAt) distinct.insert({at.first, at.second, op});
    std::printf("[matrix] %s: %zu commands sent, %zu distinct\n", d.name, base.trace.size(),
                distinct.size());
    std::fflush(stdout);
    const size_t stride = FaultStride(base.trace.size(), faults.size());
    const bool sampled = stride > 1;
    size_t index = 0;
    for (const auto& [port, target, opcode] : distinct) {
      for (size_t f = 0; f < faults.size(); ++f) {
        if (stride == faults.size() ? f != (index * 7) % faults.size() : f % stride != index % stride)
          continue;
        const Fault& fault = faults[f];
        nlohmann::json staged = fault.staged;
        staged["port"] = port;
        staged["target"] = target;
        staged["opcode"] = opcode;
        TempDir work;
        const std::string lab = work.path() + "/lab.json";
        WriteFile(lab, LabWith(staged));
        const std::string where = std::string(d.name) + ", opcode " + std::to_string(opcode) +
                                  " at " + std::to_string(port) + ":" + std::to_string(target) +
                                  ", " + fault.name;
        const RunResult r = RunInProcess(d.call, work.path(), lab);
        ++cases;
        ASSERT_TRUE(r.openError.empty()) << where << ": " << r.openError;
        EXPECT_TRUE(r.idle) << where;
        // The staged command met its fault: unless the run recovered, it failed.
        bool met = false;
        for (const SentCommand& c : r.trace)
          if (c.port == port && c.target == target && c.opcode == opcode && c.status != 0)
            met = true;
        const std::string outcome = r.exitCode == 0 ? (met ? "recovered" : "not met") : "failed";
        ++outcomes[outcome];
        // A code the program reported goes into the run's log under an
        // event header.
        if (r.status && *r.status != 0) {
          EXPECT_TRUE(HasEventLine(work.path())) << where << ": code " << *r.status;
        }
        if (outcome == "recovered") {
          EXPECT_TRUE(MayRecover(d.call.command, opcode, fault.name)) << where << " reported success";
        }
        ExpectRecordFiles(work.path(), where);
        EXPECT_EQ(Discs(work.path()), discs) << where;
      }
      ++index;
    }
    std::printf("[matrix] %s: %d cases of a full cross product of %zu%s:", d.name, cases,
                distinct.size() * faults.size(), sampled ? " (sampled)" : "");
  }
  for (const auto& [outcome, n] : outcomes) std::printf(" %s %d", outcome.c_str(), n);
  std::printf("\n");
}

INSTANTIATE_TEST_SUITE_P(Dialogs, FaultMatrix, testing::Range<size_t>(0, Dialogs().size()),
                         [](const testing::TestParamInfo<size_t>& param) {
                           std::string name = Dialogs()[param.param].call.command;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace matrix
