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

const std::vector<Dialog>& Dialogs() {
  static const std::vector<Dialog> dialogs = {
      {"map media", {"map-media", "0:1:0", Options({{"--end", "3000"}, {"--length", "1000"}})}},
      {"log sense", {"logsense", "0:1:0", {}}},
      {"clear logs", {"clear-logs", "0:1:0", {}}},
      {"transfer rate", {"xfer-rate", "0:1:0", Options({{"--mbytes", "1"}})}},
      {"defect list", {"report-defects", "0:1:0", {}}},
      {"library map", {"lib-map", "2:6:0", {}}},
      {"library move", {"lib-move", "2:6:0", Options({}, {"slot 1", "slot 4"})}},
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
  };
  if (opcode == 0x00 || opcode == 0x12) return true;
  if (fault == "sense key 1" || fault == "sense key 6") return true;
  if (fault == "short transfer" || fault == "disc removed") return true;
  for (const Recovery& r : kRecoveries)
    if (command == r.command && opcode == r.opcode && fault == r.fault) return true;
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

// A record file holds only whole lines.
void ExpectWholeLines(const std::string& workdir, const std::string& file, const std::string& where) {
  FILE* f = std::fopen((workdir + "/" + file).c_str(), "rb");
  if (!f) return;
  std::fclose(f);
  const std::string text = ReadFile(workdir + "/" + file);
  if (!text.empty()) {
    EXPECT_EQ(text.back(), '\n') << where << ": " << file << " ends in a part line";
  }
}

TEST(FaultMatrix, EveryCommandOfEveryDialogMeetsEveryFault) {
  // Each case saves the lab state (written through to the disk): a memory
  // file system keeps the matrix to seconds where one is there.
  if (std::filesystem::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 0);
  const std::vector<Fault> faults = Faults();
  std::map<std::string, int> outcomes;
  int cases = 0;
  for (const Dialog& d : Dialogs()) {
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
    for (const auto& [port, target, opcode] : distinct)
      for (const Fault& fault : faults) {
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
        if (outcome == "recovered") {
          EXPECT_TRUE(MayRecover(d.call.command, opcode, fault.name)) << where << " reported success";
        }
        ExpectWholeLines(work.path(), "VXOapp.Log", where);
        ExpectWholeLines(work.path(), "Data/BasicPerf.txt", where);
        ExpectWholeLines(work.path(), "OPCfiles/OPC_Clean.Txt", where);
        ExpectWholeLines(work.path(), "LOPC_Clean.Txt", where);
        EXPECT_EQ(Discs(work.path()), discs) << where;
      }
  }
  std::printf("[matrix] %d cases:", cases);
  for (const auto& [outcome, n] : outcomes) std::printf(" %s %d", outcome.c_str(), n);
  std::printf("\n");
}

}  // namespace
}  // namespace matrix
