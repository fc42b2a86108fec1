#pragma once
// Fixed vendor values that the libraries and MO drives check before they
// accept a protected command. The command sets send them and the simulated
// devices check them, so both include this header. Documented in
// docs/vendor-values.md.

#include <array>
#include <cstdint>
#include <string_view>

namespace commands::vendor {

// Bytes 6-9 of both vendor E0h library commands (SetLibraryConfiguration and
// UnlockLibrary): ASCII "VXOL". A library refuses an E0h command without it.
constexpr std::array<uint8_t, 4> kCommandSignature = {0x56, 0x58, 0x4F, 0x4C};

// Byte 1 of UnlockLibrary: the unlock sub-function ("U").
constexpr uint8_t kUnlockSubFunction = 0x55;
// Bytes 2-5 of UnlockLibrary, big-endian: ASCII "UNLK".
constexpr uint32_t kUnlockOperand = 0x554E4C4B;

// Item codes of SetLibraryConfiguration (byte 1); the value goes in bytes 2-5.
constexpr uint8_t kConfigItemPersonality = 0;  // value 0: reset the personality
constexpr uint8_t kConfigItemModel = 1;        // value 1..4: Hv 24, Hv 32, Hv 72, Hv 80

// CHANGE DEFINITION (40h) byte 3 that switches an MO drive into its firmware
// download definition.
constexpr uint8_t kMoDownloadDefinition = 0x44;
// Parameter data of that CHANGE DEFINITION: 13 characters, no terminator.
constexpr std::string_view kMoDownloadKeyword = "VXO-MO-DNLOAD";
constexpr uint8_t kMoDownloadKeywordLength = 13;
static_assert(kMoDownloadKeyword.size() == kMoDownloadKeywordLength);

}  // namespace commands::vendor
