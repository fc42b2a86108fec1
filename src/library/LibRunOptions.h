#pragma once
// The command-line options both library tests share: which drive columns
// take part (--use-drive N, repeatable, or --drives 1,3,5) and the host
// adapter of a drive (--host-adapter N=HA, repeatable), turned into the
// states of the dialog's "Use" check boxes and the texts of its bus edits.
// A repeated option arrives as its values joined by commas.

#include <map>
#include <string>

#include "app/DialogCommand.h"

namespace library {

struct DriveControlNames {
  const char* useCheckBox;  // printf format of column c's check box ("UseDrive%dCB")
  const char* busEdit;      // ... and of its host adapter edit ("HAN%dEdit")
};

// The drive options' help lines, for a command's option list.
std::vector<app::CommandOption> DriveOptions();

// The options given -> control values ("1"/"0" for a check box, the number
// for an edit). False with `error` for a drive outside 1..12, a host adapter
// outside 0..255, or both --use-drive and --drives.
bool BindDriveOptions(const app::CommandArguments& arguments, const DriveControlNames& names,
                      std::map<std::string, std::string>& controls, std::string& error);

}  // namespace library
