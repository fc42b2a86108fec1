#pragma once
// The texts of the Hv-series trace records, one table per field.

#include <cstdint>
#include <string>

namespace decoders::hvtrace {

// Label of an event code (W1 with its low 12 bits cleared).
const char* EventLabel(uint32_t code);
// SCSI status by the low byte of W2.
std::string ScsiStatusText(uint8_t status);
// Command abbreviation by operation code.
std::string CommandAbbreviation(uint8_t opcode);
// SCSI message by W2 and W3 of a message event.
std::string MessageText(uint32_t w2, uint32_t w3);
// FAS controller command by W2.
std::string FasCommandText(uint32_t w2);
// SCSI task state by W3 (bit 15 the "X->" mark).
std::string TaskStateText(uint32_t w3);
// Scheduler task name by id.
const char* TaskName(uint16_t id);
// Scheduler task state.
const char* SchedulerStateText(uint16_t state);
// Interrupt number of an interrupt record.
const char* InterruptText(uint16_t number);
// ISR location of an interrupt record.
const char* IsrLocationText(uint16_t location);

}  // namespace decoders::hvtrace
