/*
 * Builds the H-series library report. Execute wraps the run in a LibraryReportRun, and Dump
 * allocates the buffer, checks the library type, then runs Identity, Settings, Addresses and Logs
 * in that order, stopping at the first non-zero code, which End receives. Each step reads inquiry,
 * mode or log pages and appends formatted lines, and a failed read goes through r.Fail with a
 * message naming the page. Settings must run before Logs because it fills historyType_, which Logs
 * prints.
 */
#include "reports/Dumphlib.h"

#include "commands/CommandHelpers.h"
#include "decoders/HlibLog.h"
#include "device/Status.h"
#include "platform/Format.h"

namespace reports {
namespace {

using platform::Format;

constexpr int kProgressSteps = 11;
constexpr uint64_t kAddressesPauseMs = 200;
constexpr int kDrives = 12;

// Accepts types 0 to 6 and 110 to 115; type 105, for instance, falls in neither range and is
// reported as not an H-series library.
bool IsHSeries(uint8_t type) { return type <= 6 || (type >= 110 && type <= 115); }



}  // namespace

TDumpHlibForm::TDumpHlibForm(app::AppState& state)
    : LibraryReportDialog(state, "TDumpHlibForm", "Log H-Library Status Infirmation") {}

// For example, serial ABC123 gives HL_ABC123.log.
std::string TDumpHlibForm::SerialFileName(const std::string& serial) const {
  return "HL_" + serial + ".log";
}

void DumpHlibTest::Execute(app::RunScope& run) {
  LibraryReportRun r(form_, run);
  r.Begin("\r\n*****  H-Series Log Dump  *****\r\n", kProgressSteps);
  r.End(Dump(r), "\r\nDump Complete");
}

StatusCode DumpHlibTest::Dump(LibraryReportRun& r) {
  if (StatusCode s = r.AllocateBuffer()) return s;
  if (StatusCode s = r.CheckLibrary(IsHSeries, "Not a H-Series Library")) return s;
  if (StatusCode s = Identity(r)) return s;
  if (StatusCode s = Settings(r)) return s;
  if (StatusCode s = Addresses(r)) return s;
  return Logs(r);
}

StatusCode DumpHlibTest::Identity(LibraryReportRun& r) {
  app::AppState& state = r.State();
  const device::DeviceAddress a = r.Scope().Address();
  std::string serial;
  StatusCode s = commands::GetDeviceSerial(state.DriveSet(), state.ChangerSet(), a, serial,
                                           r.Scope().Sense());
  if (s != 0) return r.Fail(s, "Failed Lib Pg80 Inquiry");
  r.Progress();
  r.Status("Starting Log Dump");
  r.Line("\r\nLibrary Serial Number:  " + serial);
  // A library just switched on answers its first command but INQUIRY with
  // UNIT ATTENTION; as in the Hv-series report, a TEST UNIT READY takes it,
  // so the log pages are read on the first run.
  state.DriveSet().TestUnitReady(a.hostAdapter, a.target, a.lun, r.Scope().Sense());

  r.Progress();
  r.Status("Library Pg C0 Inquiry");
  // Page C0 is asked with 56 bytes: bytes 7-8 give the model number printed after H, and bit 1 of
  // byte 6 gives the barcode reader answer.
  const LibraryReportRun::Reply model = r.Inquiry(true, 0xC0, 56);
  if ((s = model.Taken()) != 0) return r.Fail(s, "Failed Lib PgC0 Inquiry");
  r.Line(Format("\r\nLibrary Model  Number:  H%d", model.data.u16(7)));
  r.Line(model.data.u8(6) & 0x02 ? "\r\nBarcode Reader:         YES" : "\r\nBarcode Reader:         NO");

  if ((s = r.IdentityLines()) != 0) return s;

  const LibraryReportRun::Reply time = r.LogSense(0x35, 12);
  if ((s = time.Taken()) != 0) return r.Fail(s, "Log Sense Pg 35 Failed");
  const platform::ByteReader& t = time.data;
  // The date prints bytes 9, 8 and 10 in that order and the time prints bytes 6, 5 and 4, each as
  // a plain decimal byte.
  r.Line(Format("\r\nLibrary time: %d/%02d/%02d  %d:%02d:%02d\r\n", t.u8(9), t.u8(8), t.u8(10),
                t.u8(6), t.u8(5), t.u8(4)));
  return 0;
}

StatusCode DumpHlibTest::Settings(LibraryReportRun& r) {
  r.Progress();
  r.Status("Checking library Settings");
  r.Line("\r\n***  Library Settings  ***\r\n");
  const LibraryReportRun::Reply changer = r.ModeSense(0x20, 14);
  if (changer.status != 0) return r.Fail(changer.status, "Mode Sense Pg 20 Failed");
  const platform::ByteReader& c = changer.data;
  r.Progress();
  r.Status("Checking Changer Options");
  r.Line("\r\nChanger Options:");
  r.Line(Format("\r\n   Number of buses:    %d", c.u8(8)));
  r.Line(Format("\r\n   Temperature in C:   %d", c.u8(9)));
  r.Line(ChangerFlagLines(c.u8(6)));
  // Bits 3 to 6 of byte 12 move to bits 8 to 11 above byte 13: byte 12 = 0x28 and byte 13 = 0x03
  // give 0x0503, which Logs prints as 0503.
  historyType_ = static_cast<uint16_t>(((c.u8(12) & 0x78) << 5) | c.u8(13));

  const LibraryReportRun::Reply library = r.ModeSense(0x21, 14);
  if (library.status != 0) return r.Fail(library.status, "Mode Sense Pg 21 Failed");
  const platform::ByteReader& l = library.data;
  r.Line(YesNo("\r\n   Open on Export:     ", l.u8(7) & 0x02));
  // Inverted: a set bit 0 of byte 7 means drive power is not cycled.
  r.Line(l.u8(7) & 0x01 ? "\r\n   Cycle drive power:  NO" : "\r\n   Cycle drive power:  YES");
  r.Line(YesNo("\r\n   Enable Mail Slot:   ", l.u8(8) & 0x08));
  r.Line(YesNo("\r\n   Enable Magazine:    ", l.u8(8) & 0x10));
  r.Line(YesNo("\r\n   Enable all UAttn:   ", l.u8(12) & 0x01));
  r.Line(YesNo("\r\n   Enable BC Reader:   ", l.u8(8) & 0x04));
  r.Line(Format("\r\n   Barcode Type:       %d", l.u8(11)));
  r.Line(Format("\r\n   Address Scheme:     %d", l.u8(10)));
  r.Line(Format("\r\n   Emulation Type:     %d\r\n", l.u8(9)));
  return 0;
}

StatusCode DumpHlibTest::Addresses(LibraryReportRun& r) {
  // 32 bytes cover twelve byte pairs starting at byte 6. Drive i's on/off byte is 6 + 2(i-1) and
  // its address is 7 + 2(i-1), so drive 12 reads bytes 28 and 29.
  const LibraryReportRun::Reply setup = r.ModeSense(0x22, 32);
  if (setup.status != 0) return r.Fail(setup.status, "Mode Sense Pg 22 Failed");
  const platform::ByteReader& d = setup.data;
  r.Progress();
  r.Status("Checking SCSI Addresses");
  r.Line("\r\nSCSI Addresses:");
  r.Line(Format("\r\n   Library: address    %d", r.Scope().Address().target));
  for (int i = 1; i <= kDrives; ++i)
    r.Line(Format("\r\n   Drive  %2d: address  %d", i, d.u8(7 + 2 * (i - 1))));
  r.Line("\r\n");
  // A 200 ms pause on the form's worker separates the address section from the on/off section.
  r.Form().Worker().Sleep(kAddressesPauseMs);

  r.Progress();
  r.Status("Checking Drive On/Off States");
  r.Line("\r\nDrive On/Off States:");
  for (int i = 1; i <= kDrives; ++i)
    r.Line(Format(d.u8(6 + 2 * (i - 1)) ? "\r\n   Drive  %2d:   ON" : "\r\n   Drive  %2d:   OFF", i));
  r.Line("\r\n");
  return 0;
}

StatusCode DumpHlibTest::Logs(LibraryReportRun& r) {
  StatusCode s = 0;
  r.Progress();
  r.Status("Checking Unit Statistics");
  r.Line("\r\n***  Unit Statistics  ***\r\n");
  r.Line("\r\nCumulative Library Values:\r\n");
  LibraryReportRun::Reply page = r.LogSense(0x30, 140);
  if ((s = page.Taken()) != 0) return r.Fail(s, "Log Sense Pg 30 Failed");
  // Each decoder gets the whole reply and its size; the allocations differ per page: 140 bytes
  // here, 104 for page 31 and 468 for page 32.
  r.Line(decoders::HlibUnitStatistics(page.data.data(), page.data.size()));

  r.Progress();
  r.Status("Checking Error Statistics");
  r.Line("\r\n***  Error Statistics  ***\r\n");
  r.Line("\r\nTen Most Frequent Errors (most to least):\r\n");
  page = r.LogSense(0x31, 104);
  if ((s = page.Taken()) != 0) return r.Fail(s, "Log Sense Pg 31 Failed");
  r.Line(decoders::ErrorStatisticsEntries(page.data.data(), page.data.size()));

  r.Progress();
  r.Status("Checking the Error Log");
  r.Line("\r\n***   Error Log   ***\r\n");
  r.Line("\r\nTen Most Recent Errors (most recent to least):\r\n");
  page = r.LogSense(0x32, 468);
  if ((s = page.Taken()) != 0) return r.Fail(s, "Log Sense Pg 32 Failed");
  r.Line(decoders::HlibErrorLog(page.data.data(), page.data.size()));

  r.Progress();
  r.Status("Checking the History Log");
  r.Line("\r\n***  Event History  ***\r\n");
  r.Line("\r\nRecent library events in chronological order\r\n");
  r.Line(Format("\r\nHistory Type = %04X\r\n", historyType_));
  // 2054 bytes are asked for the event history. The raw reply is saved before decoding, and its
  // bytes 4-5 give the event byte count printed above the decoded events.
  page = r.LogSense(0x33, 2054);
  if ((s = page.Taken()) != 0) return r.Fail(s, "Log Sense Pg 33 Failed");
  r.SaveRawPage(0x33, page);
  r.Line(Format("\r\nNumber of Event Bytes:  %u\r\n", page.data.u16(4)));
  r.Line(decoders::DecodeHlibEvents(page.data.data(), page.data.size()));
  return 0;
}

}  // namespace reports
