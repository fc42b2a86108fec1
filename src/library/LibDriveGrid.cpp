/*
 * Drive columns of the test dialogs as controls. Reset disables and unchecks every column and
 * shows the library's adapter in it. Offer enables one column. Address builds a drive's address
 * from its adapter field. WalkDriveColumns probes each drive with a valid id, writes the adapters
 * it finds into the group's fields, then hands every such drive to the caller.
 */
#include "library/LibDriveGrid.h"

#include <optional>

#include "app/DialogKit.h"
#include "platform/Format.h"

namespace library {

void DriveColumns::Reset(uint8_t libraryAdapter) const {
  const std::string text = platform::Format("%u", libraryAdapter);
  for (size_t c = 0; c < kDriveColumns; ++c) {
    use[c]->SetChecked(false);
    use[c]->SetEnabled(false);
    hostAdapter[c]->SetEnabled(false);
    hostAdapter[c]->SetText(text);
  }
}

void DriveColumns::Offer(size_t c) const {
  hostAdapter[c]->SetEnabled(true);
  hostAdapter[c]->SetVisible(true);
  use[c]->SetChecked(true);
  use[c]->SetEnabled(true);
}

device::DeviceAddress DriveColumns::Address(size_t c, uint8_t scsiId,
                                            const device::DeviceAddress& library) const {
  // Falls back to the library's adapter when the field gives no number in 0-255.
  const std::optional<int64_t> ha = app::FieldNumber(*hostAdapter[c], 0, 255);
  return {static_cast<uint8_t>(ha.value_or(library.hostAdapter)), scsiId, library.lun};
}

StatusCode WalkDriveColumns(LibraryDiscovery& discovery, const std::vector<DriveDescriptor>& drives,
                            uint8_t buses, BusProbe probe, const DriveColumns& columns,
                            std::string& failure,
                            const std::function<bool(const DriveDescriptor&)>& probed,
                            const std::function<void(size_t, const DriveDescriptor&)>& drive) {
  std::array<uint8_t, kDriveColumns> adapters{};
  // Every column starts on the library's adapter; only a probe that finds another adapter changes
  // it.
  adapters.fill(static_cast<uint8_t>(discovery.Library().hostAdapter));
  for (size_t c = 0; c < drives.size() && c < kDriveColumns; ++c) {
    const DriveDescriptor& d = drives[c];
    if (!d.idValid) continue;
    // With no `probed` callback, every drive with a valid id is probed. A failing probe returns at
    // once, and later drives never reach `drive`.
    if (!probed || probed(d)) {
      if (const StatusCode s = discovery.ProbeColumn(c, drives, buses, probe, adapters, failure);
          s != 0)
        return s;
      // Only columns 2 and 4 have groups, so for any other column nothing is written.
      for (size_t g : LibraryDiscovery::GroupOf(c, buses))
        columns.hostAdapter[g]->SetText(platform::Format("%u", adapters[g]));
    }
    drive(c, d);
  }
  return 0;
}

}  // namespace library
