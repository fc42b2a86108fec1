#pragma once
// The library's log pages and READ BUFFER data: what the library has done
// (events, moves, task traces), kept as a library records them, and what the
// lab file stages.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sim {

struct LibraryLogs {
  // One staged record of an error page: its fields by name (see the tables in
  // LibraryLogs.cpp) and, for an Hv error block, its text.
  struct Record {
    std::map<std::string, uint64_t> fields;
    std::string text;
  };
  // Hv task trace record: T0..T9 and the time stamp (100 us units).
  struct Task {
    std::array<uint16_t, 10> words{};
    uint32_t time = 1;
  };

  // Library time at baseMs, in seconds from 1970-01-01 (the library's own
  // calendar; only the date and time of day are ever shown).
  int64_t clockSeconds = 1796083200;  // 2026-12-01 00:00:00
  uint64_t powerOnSeconds = 0;        // at baseMs
  std::optional<uint64_t> baseMs;     // modelled time of the first command
  uint64_t lastMs = 0;                // modelled time of the latest command
  bool poweredOn = false;             // the first command of this run came
  bool restored = false;              // from the saved state: no power-on

  std::map<std::string, uint64_t> counters;
  std::array<uint64_t, 12> loads{};
  std::vector<Record> errorStatistics, errorLog;
  // H-series event history, oldest first; each event is its marker followed
  // by its parameters, first parameter first.
  std::vector<std::vector<uint8_t>> events;
  // Hv-series traces, oldest first: event records W0..W3 and task records.
  std::vector<std::array<uint32_t, 4>> traceEvents;
  std::vector<Task> tasks;
  uint16_t releases = 0;  // task release count of the lived records
  // Raw page bytes staged by the lab, by page code: the page as it is sent.
  std::map<uint8_t, std::vector<uint8_t>> rawPages;

  // The "logs" object of a library's lab description.
  bool Apply(const nlohmann::json& j, const std::string& where, std::string& error);
  nlohmann::json Save() const;
  bool Load(const nlohmann::json& j, std::string& error);

  // Seconds the library has been on since baseMs, at `nowMs`.
  uint64_t Elapsed(uint64_t nowMs) const;
  // Trace time stamp (100 us units, never 0) at `nowMs`.
  uint32_t TraceTime(uint64_t nowMs) const;
  void Count(const char* name, uint64_t by = 1);
  void AddEvent(std::vector<uint8_t> event);
  void AddTrace(const std::array<uint32_t, 4>& record);
  void AddTask(const Task& task);
  // LOG SELECT: every counter, error and event page starts again.
  void Clear();
  void ClearPage(uint8_t page);
};

}  // namespace sim
