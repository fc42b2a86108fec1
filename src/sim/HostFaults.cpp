/*
 * Reads the lab file's host fault list into HostFault records and gives their replies names.
 * ReadHostFaults checks the outer object, then reads each list entry with its own JsonReader
 * placed at commands[i], so every message points at its entry. ReadOne fills one fault from the
 * struct defaults plus the keys present. The one reply table serves both parsing and
 * HostFaultReplyName, so names read and names written stay the same.
 */
#include "sim/HostFaults.h"

#include <nlohmann/json.hpp>

#include "sim/DriveJson.h"

namespace sim {
namespace {

struct ReplyName {
  HostFaultReply reply;
  const char* name;
};
// Each reply appears in the table once, so HostFaultReplyName maps each listed reply to exactly
// one name.
constexpr ReplyName kReplies[] = {{HostFaultReply::Check, "check"},
                                  {HostFaultReply::Busy, "busy"},
                                  {HostFaultReply::NoAnswer, "noAnswer"},
                                  {HostFaultReply::Short, "short"},
                                  {HostFaultReply::Vanish, "vanish"},
                                  {HostFaultReply::RemoveDisc, "removeDisc"}};

// port and target are required. Every other field keeps the HostFault default when absent: opcode
// -1 for any command, occurrence 1, times 1 and reply check.
bool ReadOne(JsonReader& m, HostFault& fault) {
  if (!m.Object() || !m.OnlyKeys({"port", "target", "opcode", "occurrence", "times", "reply", "key",
                                  "asc", "ascq", "bytes"}))
    return false;
  if (!m.Has("port")) return m.Fail(m.At("port"), "is missing");
  if (!m.Has("target")) return m.Fail(m.At("target"), "is missing");
  // Values are read into 32-bit temporaries because the reader has no 8-bit variant. The ranges
  // checked (port 0..7, target 0..15, key 0..15, asc and ascq 0..255) make the narrowing casts
  // exact.
  uint32_t port = 0, target = 0, key = 0, asc = 0, ascq = 0;
  if (!m.U32("port", port, 0, 7) || !m.U32("target", target, 0, 15)) return false;
  fault.port = static_cast<uint8_t>(port);
  fault.target = static_cast<uint8_t>(target);
  if (m.Has("opcode")) {
    uint32_t op = 0;
    if (!m.U32("opcode", op, 0, 255)) return false;
    fault.opcode = static_cast<int>(op);
  }
  // The first failing read stops with its message. Fields read before it are already written into
  // fault, but ReadHostFaults drops a fault that fails.
  if (!m.Int("occurrence", fault.occurrence, 1, 1000000) ||
      !m.Int("times", fault.times, -1, 1000000) || !m.U32("key", key, 0, 15) ||
      !m.U32("asc", asc, 0, 255) || !m.U32("ascq", ascq, 0, 255) || !m.U32("bytes", fault.bytes))
    return false;
  fault.key = static_cast<uint8_t>(key);
  fault.asc = static_cast<uint8_t>(asc);
  fault.ascq = static_cast<uint8_t>(ascq);
  // Names are compared in full and case-sensitively. A text over 16 characters fails as too long
  // rather than as an unknown reply.
  if (m.Has("reply")) {
    std::string name;
    if (!m.String("reply", name, 16)) return false;
    bool known = false;
    for (const ReplyName& r : kReplies)
      if (name == r.name) {
        fault.reply = r.reply;
        known = true;
      }
    if (!known)
      return m.Fail(m.At("reply"),
                    "must be \"check\", \"busy\", \"noAnswer\", \"short\", \"vanish\" or "
                    "\"removeDisc\"");
  }
  return true;
}

}  // namespace

// Faults are appended to out without clearing it. When a later entry fails, faults from earlier
// entries are already in out. A missing commands key means no faults and returns true.
bool ReadHostFaults(const nlohmann::json& j, const std::string& where,
                    std::vector<HostFault>& out, std::string& error) {
  JsonReader r(j, where, error);
  if (!r.Object() || !r.OnlyKeys({"commands"})) return false;
  if (!r.Has("commands")) return true;
  const nlohmann::json& list = j["commands"];
  if (!list.is_array()) return r.Fail(r.At("commands"), "must be a list");
  for (size_t i = 0; i < list.size(); ++i) {
    JsonReader item(list[i], r.At("commands") + "[" + std::to_string(i) + "]", error);
    HostFault fault;
    if (!ReadOne(item, fault)) return false;
    out.push_back(fault);
  }
  return true;
}

// Returns "?" for any value not in the table.
const char* HostFaultReplyName(HostFaultReply reply) {
  for (const ReplyName& r : kReplies)
    if (r.reply == reply) return r.name;
  return "?";
}

}  // namespace sim
