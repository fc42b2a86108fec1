#pragma once
// The drive columns both library test dialogs show as they open: one per
// drive element, a "use" check box and an edit with the host adapter the
// drive is reached at. The dialogs walk the drive elements the same way: the
// columns start cleared with the library's adapter, the host adapter
// discovery of the third and fifth drive writes what it finds into the
// edits of their groups, and a drive that answers is offered (ticked).
//
//   DriveColumns columns{form.UseDriveCB, form.HAEdit};
//   columns.Reset(library.hostAdapter);
//   WalkDriveColumns(discovery, drives, buses, BusProbe::Inquiry, columns, failure,
//                    isVxo, [&](size_t c, const DriveDescriptor& d) { ... });

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "library/LibDiscovery.h"
#include "ui/Control.h"

namespace library {

using ColumnControls = std::array<ui::Control*, kDriveColumns>;

struct DriveColumns {
  const ColumnControls& use;
  const ColumnControls& hostAdapter;

  // Every check box cleared and disabled, every edit disabled and showing
  // the library's host adapter.
  void Reset(uint8_t libraryAdapter) const;
  // The drive of column c can be run: its box ticked and enabled, its edit
  // enabled.
  void Offer(size_t c) const;
  // The drive of column c at the host adapter of its edit (the library's
  // when the edit does not hold one), its SCSI id and the library's LUN.
  device::DeviceAddress Address(size_t c, uint8_t scsiId,
                                const device::DeviceAddress& library) const;
};

// Walks the drive elements with a valid SCSI id in column order. For those
// `probed` accepts (all when empty) the host adapter discovery runs first
// and what it finds goes into the edits of the column's group; then `drive`
// is called. Returns 0, or the status of a discovery step that ends the
// set-up with its text in `failure`.
StatusCode WalkDriveColumns(LibraryDiscovery& discovery, const std::vector<DriveDescriptor>& drives,
                            uint8_t buses, BusProbe probe, const DriveColumns& columns,
                            std::string& failure,
                            const std::function<bool(const DriveDescriptor&)>& probed,
                            const std::function<void(size_t, const DriveDescriptor&)>& drive);

}  // namespace library
