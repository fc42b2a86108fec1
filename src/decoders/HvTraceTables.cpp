/*
 * Holds the code-to-text tables of the Hv trace decoders and their look-ups. Each public function
 * finds its code with FindText and, when the code is absent, returns a fixed fallback text or the
 * code in hex. Messages need more than a look-up: an extended message is split into code and
 * length from w2, and its values are read from w3.
 */
#include "decoders/HvTraceTables.h"

#include "decoders/CodeTable.h"
#include "platform/Format.h"

namespace decoders::hvtrace {
namespace {

using platform::Format;

// Keyed by the event code with its low 12 bits cleared, as HvEventLine derives it.
constexpr CodeText kEventLabels[] = {
    {0x00010000, "SCSI Fas Command "}, {0x00020000, "SCSI Status->  "},
    {0x00042000, "SCSI    DMA End  "}, {0x00043000, "SCSI Send PIO    "},
    {0x00044000, "SCSI Receive PIO "}, {0x00080000, "SCSI Sense       "},
    {0x00100000, "SCSI CMD Identify="}, {0x00201000, "SCSI Message In   "},
    {0x00202000, "SCSI Message Out  "}, {0x00203000, "SCSI Parity Error"},
    {0x00210000, "Queue Message    "}, {0x00300000, "SCSI Receive Msg "},
    {0x00400000, "SCSI Interrupt   "}, {0x00401000, "INTERRUPT TIMEOUT"},
    {0x004A0000, "DSP Command      "}, {0x00500000, "Abort Command    "},
    {0x00510000, "Decode Message   "}, {0x00520000, "SCSI Selection>>>"},
    {0x00530000, "Abort Tag        "}, {0x00540000, "Abort Host       "},
    {0x00550000, "Abort All        "}, {0x00700000, "AvailableQ Add   "},
    {0x00710000, "AvailableQ Remove"}, {0x00720000, "PendingQ Add     "},
    {0x00730000, "PendingQ Remove  "}, {0x00740000, "ExecutingQ Add   "},
    {0x00750000, "ExecutingQ Remove"}, {0x00760000, "CompletedQ Add   "},
    {0x00770000, "CompletedQ Remove"}, {0x007F0000, "Init Q           "},
    {0x00800000, "SCSI RESET       "}, {0x00900000, "SCSI Task        "},
    {0x01000000, "SCSI Int Wait    "}, {0x02000000, "SCSI BUFF MAIL   "},
    {0x04000000, "SCSI Disconnect  "}, {0x04001000, "SCSI Reselect    "},
    {0x09001000, "Illegal FAS Cmd  "}, {0x09002000, "Fas Error        "},
    {0x0A000000, "Lib Command      "}, {0x0A010000, "Lib Response     "},
    {0x0A020000, "QP Get PO(BSpace)"}, {0x0A040000, "QP End PO        "},
    {0x0A050000, "QP Write         "}, {0x0A060000, "QP Read          "},
    {0x0A070000, "QP Partial OP    "}, {0x0A080000, "Lib ERROR in Rsp!"},
    {0x0A090000, "LIBRARY RESTART  "}, {0x0A0A0000, "FAS REGS         "},
    {0x80000000, "SCSI Data      "},
};

// SCSI status byte values, each text seven characters wide.
constexpr CodeText kStatusTexts[] = {
    {0x00, "Good   "}, {0x02, "Check  "}, {0x08, "Busy   "}, {0x10, "Intermd"}, {0x14, "Int CM "},
    {0x18, "Res Cnf"}, {0x22, "Cmd Trm"}, {0x28, "QueFul "}, {0xFF, "No Stat"},
};

// Opcode abbreviations for command events, each seven characters wide. Mode Select and Mode Sense
// appear under both of their opcodes.
constexpr CodeText kCommandAbbreviations[] = {
    {0x00, "TUR    "}, {0x01, "REZERO "}, {0x03, "REQ SNS"}, {0x07, "INIT ES"}, {0x12, "INQUIRY"},
    {0x15, "MD SEL "}, {0x55, "MD SEL "}, {0x16, "RESERVE"}, {0x17, "RELEASE"}, {0x1A, "MD SEN "},
    {0x5A, "MD SEN "}, {0x1D, "SND DG "}, {0x1E, "PVT MRM"}, {0x2B, "POS 2EL"}, {0x3B, "WRT BUF"},
    {0x3C, "RD BUF "}, {0x4C, "LOG SEL"}, {0x4D, "LOG SNS"}, {0xA5, "MOV MED"}, {0xA6, "EXC MED"},
    {0xB5, "REQ VT "}, {0xB6, "SEND VT"}, {0xB8, "READ ES"},
};

// Message bytes other than 01h, which MessageText hands to ExtendedMessageText. Each text is
// padded to 24 characters.
constexpr CodeText kMessages[] = {
    {0x02, "Save Data Ptr           "}, {0x03, "Restore Pointers        "},
    {0x04, "Disconnect              "}, {0x05, "Initiator Detected Error"},
    {0x06, "Abort                   "}, {0x07, "Message Reject          "},
    {0x08, "Nop Message             "}, {0x09, "Message Parity Error    "},
    {0x0A, "Link Complete           "}, {0x0B, "Link Complete Flag      "},
    {0x0C, "Bus Reset               "}, {0x0D, "Abort Tag               "},
    {0x0E, "Clear Queue             "}, {0x0F, "Initiate Recovery       "},
    {0x10, "Release Recovery        "}, {0x11, "Terminate IO            "},
    {0x20, "Simple Queue Tag        "}, {0x21, "Head Of Queue Tag       "},
    {0x22, "Ordered Queue Tag       "}, {0x23, "Ignore Wide Residue     "},
};

// Keyed by the whole w2 word, so a command is named only when the upper 24 bits of w2 are zero.
constexpr CodeText kFasCommands[] = {
    {0x00, "     Nop       "}, {0x01, "     Flush Fifo"}, {0x20, "     Send Msg  "},
    {0x21, "     Send Stat "}, {0x22, "     Send Pio  "}, {0x23, "     Disc Seq  "},
    {0x24, "     Term Seq  "}, {0x25, "     End Seq   "}, {0x27, "     Disconnect"},
    {0x28, "     Recv Msg  "}, {0x29, "     Recv Cmd  "}, {0x2A, "     Recv Pio  "},
    {0x2B, "     Rec CmdSeq"}, {0x2E, "     DisMsg Dis"}, {0x2F, "     SDP Disc  "},
    {0x4B, "     Reselect  "}, {0x4F, "     Enable Sel"}, {0x81, "     Drain Fifo"},
    {0xA2, "     Send Data "}, {0xAA, "     Recv Data "},
};

// States 0-12; TaskStateText strips bit 15 before the look-up.
constexpr CodeText kTaskStates[] = {
    {0, "Idle     "}, {1, "Cmd In   "}, {2, "Reset    "},  {3, "Send Stat"}, {4, "Send PIO "},
    {5, "Recv PIO "}, {6, "Error    "}, {7, "Ofline   "},  {8, "Exe Cmd  "}, {9, "Download "},
    {10, "Reselect "}, {11, "Cont Cmd "}, {12, "Imed Stat"},
};

// Task ids. 0000h shows as blanks, and 8000h marks an interrupt record, whose shorter text is
// followed by the interrupt and ISR texts.
constexpr CodeText kTaskNames[] = {
    {0x0000, "              "}, {0x0010, "SCSI          "}, {0x0011, "POWER_OFF     "},
    {0x0018, "EAC           "}, {0x0020, "DSP_COMMAND   "}, {0x0021, "DRIVE_CONTROL "},
    {0x0022, "DISPLAY       "}, {0x0029, "MENU          "}, {0x002F, "HEARTBEAT     "},
    {0x0030, "CONSOLE       "}, {0x0031, "NVRAM         "}, {0x0032, "POWER_SUPPLY  "},
    {0x0CCC, "WAITEVT_ENTRY "}, {0x0DDD, "WAITEVT_EXIT  "}, {0x0EEE, "SCHED_ENTRY   "},
    {0x0FFF, "SCHED_EXIT    "}, {0x8000, "INTERRUPT"},
};

// Scheduler states 0-5, read from bytes 4-5 of a task record.
constexpr CodeText kSchedulerStates[] = {
    {0, " ACTIVE       "}, {1, " READY        "}, {2, " WAIT_EVENT   "},
    {3, " RELINQUISHED "}, {4, " IDLE         "}, {5, " TERMINATED   "},
};

// Interrupt numbers from bytes 18-19 of an interrupt record; FFFFh marks a system reset.
constexpr CodeText kInterrupts[] = {
    {0, " *** SCSI INTERRUPT  "}, {1, " *** QSPI INTERRUPT  "}, {2, " *** DSP INTERRUPT   "},
    {3, " *** TMR0 INTERRUPT  "}, {4, " *** TMR1 INTERRUPT  "}, {5, " *** UART0 INTERRUPT "},
    {6, " *** UART1 INTERRUPT "}, {7, " *** ETHRX INTERRUPT "}, {8, " *** ETHTX INTERRUPT "},
    {0xFFFF, " ************* SYSTEM RESET OCCURRED ************* "},
};

// ISR locations from bytes 16-17 of an interrupt record.
constexpr CodeText kIsrLocations[] = {
    {0xA000, "LEAVING ISR  "}, {0xC000, "ENTERING ISR "}, {0xFFFF, ""},
};

// The top byte of w2 is the extended message code and the next byte its length. Code 01h expects
// length 3 and code 03h expects length 2. A wrong length adds a warning line before the values,
// which still print. The period is the low byte of w3 and the offset the byte above it.
std::string ExtendedMessageText(uint32_t w2, uint32_t w3) {
  const uint32_t code = w2 >> 24;
  const uint32_t length = (w2 >> 16) & 0xFF;
  if (code == 0x01) {
    std::string text = length != 3 ? "Invalid SDT Length\n" : "";
    return text + Format("    Sync Data TxRq Period=%02x Offset=%02x", w3 & 0xFF, (w3 >> 8) & 0xFF);
  }
  if (code == 0x03) {
    std::string text = length != 2 ? "Invalid WDT Length\n" : "";
    return text + Format("    Wide Data TxRq Witdh = %02x", w3 & 0xFF);
  }
  // Any other extended code shows both words whole in hex.
  return Format("Unknown Extended Message %08lX %08lX", static_cast<unsigned long>(w2),
                static_cast<unsigned long>(w3));
}

}  // namespace

// An unknown masked event code gets a 17-character fallback label.
const char* EventLabel(uint32_t code) {
  const char* label = FindText(kEventLabels, code);
  return label ? label : "Unknown trace    ";
}

std::string ScsiStatusText(uint8_t status) {
  const char* text = FindText(kStatusTexts, status);
  return text ? std::string(text) : Format("%02x      ", status);
}

std::string CommandAbbreviation(uint8_t opcode) {
  const char* text = FindText(kCommandAbbreviations, opcode);
  // An unknown opcode is printed as eight hex digits; for example, C5h prints as 000000c5.
  return text ? std::string(text) : Format("%08lx", static_cast<unsigned long>(opcode));
}

std::string MessageText(uint32_t w2, uint32_t w3) {
  // The message byte is bits 8-15 of w2, and 01h there means an extended message.
  const uint32_t message = (w2 >> 8) & 0xFF;
  if (message == 0x01) return ExtendedMessageText(w2, w3);
  const char* text = FindText(kMessages, message);
  // An unknown message shows w2 and w3 whole in hex.
  return text ? std::string(text)
              : Format("Unknown Message %08lX  %08lX", static_cast<unsigned long>(w2),
                       static_cast<unsigned long>(w3));
}

std::string FasCommandText(uint32_t w2) {
  const char* text = FindText(kFasCommands, w2);
  return text ? std::string(text) : Format("     %08X", w2);
}

std::string TaskStateText(uint32_t w3) {
  // Bit 15 of w3 adds an "X->" marker in front of the state, and the name is looked up without
  // that bit, so 8001h shows as X-> followed by Cmd In.
  std::string text = (w3 & 0x8000) ? "  X->" : "     ";
  const uint32_t state = w3 & ~uint32_t{0x8000};
  const char* name = FindText(kTaskStates, state);
  return text + (name ? std::string(name) : Format("     %08X", state));
}

const char* TaskName(uint16_t id) {
  const char* name = FindText(kTaskNames, id);
  // An unknown id keeps the 14-character width of the table entries.
  return name ? name : "INVALID_TASK  ";
}

const char* SchedulerStateText(uint16_t state) {
  const char* text = FindText(kSchedulerStates, state);
  return text ? text : " UNKNOWN     ";
}

const char* InterruptText(uint16_t number) {
  const char* text = FindText(kInterrupts, number);
  return text ? text : " *** UNKNOWN INT     ";
}

const char* IsrLocationText(uint16_t location) {
  const char* text = FindText(kIsrLocations, location);
  // An unknown ISR location gets an error text in place of the location.
  return text ? text : "LOG DATA ERROR -- INVALID ISR LOCATION ";
}

}  // namespace decoders::hvtrace
