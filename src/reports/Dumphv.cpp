/*
 * Builds the Hv-series library report. Execute deletes the previous report file and wraps the run
 * in a LibraryReportRun. Report then allocates the buffer, checks the library type, runs Identity,
 * Settings, Traces and Counters, and saves pages 35 and 36 as separate hexadecimal dump files. The
 * first non-zero code ends the sequence and reaches End. The ten Progress calls along a full run
 * match kProgressSteps, and a dump file that cannot be written does not end the report.
 */
#include "reports/Dumphv.h"

#include <filesystem>

#include "commands/CommandHelpers.h"
#include "decoders/HlibLog.h"
#include "decoders/HvLog.h"
#include "decoders/HvTrace.h"
#include "device/Status.h"
#include "platform/FileLock.h"
#include "platform/Format.h"
#include "platform/WorkdirFile.h"

namespace reports {
namespace {

using platform::Format;
using Reply = LibraryReportRun::Reply;

constexpr int kProgressSteps = 10;
constexpr int kDrives = 4;
constexpr uint16_t kSlotCount = 256;
constexpr uint8_t kMoDrive = 0x0E;
constexpr uint8_t kVxoDrive = 0x1E;
constexpr uint8_t kBankCheckBuffer = 3;

// Types 100 to 109 only; type 110, accepted by the H-series report, is rejected here.
bool IsHvSeries(uint8_t type) { return type >= 100 && type <= 109; }

// The drive-type byte picks the label: 0x0E gives MO, 0x1E gives VXO, and any other value,
// including zero, prints as Off.
const char* DriveKind(uint8_t type) {
  if (type == kMoDrive) return "\r\nMO  Drive %2d";
  if (type == kVxoDrive) return "\r\nVXO Drive %2d";
  return "\r\nOff Drive %2d";
}

}  // namespace

// The page goes in as two lower-case hex digits, so page 0x3A gives LP3a_ followed by the serial
// as SerialForFileName returns it.
std::string PageDumpFileName(const std::string& folder, uint8_t page, const std::string& serial) {
  return Format("%s/LP%02x_%s.log", folder.c_str(), page, app::SerialForFileName(serial).c_str());
}

TDumpHvForm::TDumpHvForm(app::AppState& state)
    : LibraryReportDialog(state, "TDumpHvForm", "Log Hv-Library Status Infirmation") {}

std::string TDumpHvForm::SerialFileName(const std::string& serial) const {
  return "Hv_" + serial + ".log";
}

void DumpHvTest::Execute(app::RunScope& run) {
  std::error_code ignored;
  // Removed before the run is built, so this report starts from an empty file instead of appending
  // as the H-series dump does; a missing file is ignored through the error_code.
  std::filesystem::remove(form_.ReportPath(), ignored);
  LibraryReportRun r(form_, run);
  r.Begin("\r\n*****  Hv Status Report  *****\r\n", kProgressSteps);
  r.End(Report(r), "\r\n***  Dump Complete  ***");
}

StatusCode DumpHvTest::Report(LibraryReportRun& r) {
  if (StatusCode s = r.AllocateBuffer()) return s;
  if (StatusCode s = r.CheckLibrary(IsHvSeries, "Not a Hv-Series Library")) return s;
  if (StatusCode s = Identity(r)) return s;
  if (StatusCode s = Settings(r)) return s;
  if (StatusCode s = Traces(r)) return s;
  if (StatusCode s = Counters(r)) return s;
  r.Progress();
  r.Status("Checking DSP History");
  // DumpPage's code, whether from the serial inquiry or the log read, is wrapped by Fail with the
  // page's message.
  if (StatusCode s = DumpPage(r, 0x35, kDspHistoryBytes)) return r.Fail(s, "LogSense Pg35 Failed");
  r.Line("\r\n");
  r.Progress();
  r.Status("Checking NRAM Contents");
  if (StatusCode s = DumpPage(r, 0x36, kNramBytes)) return r.Fail(s, "LogSense Pg36 Failed");
  return 0;
}

StatusCode DumpHvTest::Identity(LibraryReportRun& r) {
  app::AppState& state = r.State();
  const device::DeviceAddress a = r.Scope().Address();
  uint8_t* sense = r.Scope().Sense();
  std::string serial;
  StatusCode s = commands::GetDeviceSerial(state.DriveSet(), state.ChangerSet(), a, serial, sense);
  if (s != 0) return r.Fail(s, "Failed Lib Pg80 Inquiry");
  r.Status("Starting Report");
  r.Line("\r\nLibrary Serial Number:  " + serial);
  state.DriveSet().TestUnitReady(a.hostAdapter, a.target, a.lun, sense);  // takes a unit attention

  r.Progress();
  r.Status("Slot Read Elem Status");
  uint32_t received = 0;
  // Reads status for up to 256 slot elements into the run's buffer. The reader is bounded by the
  // bytes received and the buffer size, so a reply shorter than four bytes reads zero and prints
  // as Hv0.
  s = device::ShortReplyIsGood(state.ChangerSet().ReadElementStatus(
      a.hostAdapter, a.target, a.lun, commands::kElementSlot, 0, kSlotCount, false,
      r.BufferSize(), r.Scope().Buffer(), sense, &received));
  if (s != 0) return r.Fail(s, "Slot ReadElemStatus");
  const platform::ByteReader elements(static_cast<const uint8_t*>(r.Scope().Buffer()),
                                      std::min(received, r.BufferSize()));
  r.Line(Format("\r\nLibrary Model  Number:  Hv%d", elements.u16(2)));

  return r.IdentityLines();
}

StatusCode DumpHvTest::Settings(LibraryReportRun& r) {
  r.Progress();
  r.Status("Checking Changer Options");
  r.Line("\r\nChanger Options:");
  // Byte 9 gives the temperature, and bit 0 of byte 6 prints as Library Parked.
  const Reply changer = r.ModeSense(0x20, 14);
  if (changer.status != 0) return r.Fail(changer.status, "Mode Sense Pg 20 Failed");
  const platform::ByteReader& c = changer.data;
  r.Line(Format("\r\n   Temperature in C:   %d", c.u8(9)));
  r.Line(ChangerFlagLines(c.u8(6)));
  r.Line(YesNo("\r\n   Library Parked:     ", c.u8(6) & 0x01));

  const Reply library = r.ModeSense(0x21, 14);
  if (library.status != 0) return r.Fail(library.status, "Mode Sense Pg 21 Failed");
  const platform::ByteReader& l = library.data;
  // Inverted as in the H-series report: a set bit 0 of byte 7 prints NO.
  r.Line(l.u8(7) & 0x01 ? "\r\n   Cycle drive power:  NO" : "\r\n   Cycle drive power:  YES");
  r.Line(YesNo("\r\n   Enable Mail Slot:   ", l.u8(8) & 0x08));
  r.Line(YesNo("\r\n   Enable BC Reader:   ", l.u8(8) & 0x04));
  r.Line(YesNo("\r\n   Init Scan Mode:     ", l.u8(9) & 0x40));
  r.Line(Format("\r\n   Barcode Type:       %d", l.u8(11)));
  r.Line(Format("\r\n   Address Scheme:     %d", l.u8(10)));

  // 20 bytes cover four drives: drive i's type byte is 6 + 2(i-1) and its SCSI ID is 7 + 2(i-1),
  // so drive 4 reads bytes 12 and 13.
  const Reply setup = r.ModeSense(0x22, 20);
  if (setup.status != 0) return r.Fail(setup.status, "Mode Sense Pg 22 Failed");
  const platform::ByteReader& d = setup.data;
  r.Line("\r\n");
  r.Progress();
  r.Status("Checking SCSI Addresses");
  r.Line("\r\nSCSI Addresses:");
  r.Line(Format("\r\nLibrary        SCSI ID: %d", r.Scope().Address().target));
  for (int i = 1; i <= kDrives; ++i)
    r.Line(Format(DriveKind(d.u8(6 + 2 * (i - 1))), i) +
           Format(",  SCSI ID: %d", d.u8(7 + 2 * (i - 1))));

  // Buffer 3 holds four 16-bit values: bank 0's calculated and expected CRC at bytes 0 and 2, and
  // bank 1's at bytes 4 and 6. They print as zero-padded decimals, so 0x002A prints as 0042.
  const Reply banks = r.ReadBuffer(kBankCheckBuffer, 8);
  StatusCode s = banks.Taken();
  if (s != 0) return r.Fail(s, "Read Buffer Failed");
  const platform::ByteReader& b = banks.data;
  r.Line("\r\n");
  r.Line(Format("\r\nBank 0 CRC:  Calc=%04lu, Exp=%04u", static_cast<unsigned long>(b.u16(0)), b.u16(2)));
  r.Line(Format("\r\nBank 1 CRC:  Calc=%04lu, Exp=%04u", static_cast<unsigned long>(b.u16(4)), b.u16(6)));
  r.Line("\r\n");
  return 0;
}

StatusCode DumpHvTest::Traces(LibraryReportRun& r) {
  r.Progress();
  r.Status("Checking Event History");
  r.Line("\r\n***  Event History Page 34  ***\r\n");
  // Both trace pages ask for the whole run buffer and save the raw reply before decoding it.
  Reply page = r.LogSense(0x34, r.BufferSize());
  StatusCode s = page.Taken();
  if (s != 0) return r.Fail(s, "LogSense Pg34 Failed");
  r.SaveRawPage(0x34, page);
  r.Line(decoders::DecodeHvEventHistory(page.data.data(), page.data.size()));
  r.Line("\r\n");

  r.Progress();
  r.Status("Checking Task History");
  r.Line("\r\n***  Task History Page 33  ***\r\n");
  page = r.LogSense(0x33, r.BufferSize());
  if ((s = page.Taken()) != 0) return r.Fail(s, "LogSense Pg33 Failed");
  r.SaveRawPage(0x33, page);
  r.Line(decoders::DecodeHvTaskHistory(page.data.data(), page.data.size()));
  r.Line("\r\n");
  r.Line("\r\n");
  return 0;
}

StatusCode DumpHvTest::Counters(LibraryReportRun& r) {
  r.Progress();
  r.Status("Checking Unit Statistics");
  r.Line("\r\n***  Unit Statistics Page 30  ***\r\n");
  Reply page = r.LogSense(0x30, 82);
  if (page.status != 0) return r.Fail(page.status, "LogSense Pg30 Failed");
  r.Line(decoders::HvUnitStatistics(page.data.data(), page.data.size()));

  r.Progress();
  r.Status("Checking Error Statistics");
  r.Line("\r\n***  Error Statistics Page 31  ***\r\n");
  page = r.LogSense(0x31, 104);
  if (page.status != 0) return r.Fail(page.status, "LogSense Pg31 Failed");
  r.Line(decoders::ErrorStatisticsEntries(page.data.data(), page.data.size()));
  r.Line("\r\n");

  r.Progress();
  r.Status("Checking Error Log");
  r.Line("\r\n***  Error Log Page 32  ***");
  page = r.LogSense(0x32, r.BufferSize());
  const StatusCode s = page.Taken();
  if (s != 0) return r.Fail(s, "LogSense Pg32 Failed");
  r.Line(decoders::HvErrorLog(page.data.data(), page.data.size()));
  return 0;
}

// The page's hexadecimal dump into its own file (no creation line); a file
// that cannot be written is named with its reason on the status line and
// loses its lines, the report goes on.
StatusCode DumpHvTest::DumpPage(LibraryReportRun& r, uint8_t page, size_t bytes) {
  // The unit serial is fetched on each call to name the file; a failure returns before any file is
  // touched.
  app::AppState& state = r.State();
  const device::DeviceAddress a = r.Scope().Address();
  commands::UnitSerialRecord serial;
  StatusCode s = commands::GetUnitSerialNumber(state.DriveSet(), a.hostAdapter, a.target, a.lun,
                                               serial, r.Scope().Sense());
  if (s != 0) return s;
  const std::string path = PageDumpFileName(state.FolderPath(app::Folder::LibLogs), page, serial.serial);
  std::error_code ignored;
  // The old dump is removed before the log read, so a failed read leaves no dump from an earlier
  // run.
  std::filesystem::remove(path, ignored);
  const Reply reply = r.LogSense(page, r.BufferSize());
  if ((s = reply.Taken()) != 0) return s;
  // The path is recorded under dumpFile35 or dumpFile36 before writing, so it is noted even when
  // the write then fails.
  r.Form().NoteFile(Format("dumpFile%02x", page), path);
  const std::string text = decoders::HexDumpLines(reply.data.data(), reply.data.size(), bytes);
  // A non-zero error number only reaches the status line; 0 is still returned, so Report carries
  // on.
  if (const int err = platform::WriteFileAtomically(path, text); err != 0)
    r.Status(platform::FileFailureText(path, err));
  return 0;
}

}  // namespace reports
