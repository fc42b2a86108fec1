#pragma once
// Request blocks and entry points of the ASPI manager library (libWNASPI32.so),
// shared by the library and the device layer. The blocks are laid out byte for
// byte as the manager's published interface: little-endian, packed.
//
// 64-bit note: the buffer address and the completion event fields are 4 bytes
// wide. A pointer does not fit, so both carry 32-bit handles issued by the
// manager: buffers are registered with AspiRegisterBuffer (or come from
// GetASPI32Buffer), events are made with AspiCreateEvent.

#include <cstddef>
#include <cstdint>

namespace platform {
class ScsiHost;
class Clock;
}  // namespace platform

namespace platform::aspi {

// Request codes (byte 0 of every block).
constexpr uint8_t kCmdHostAdapterInquiry = 0x00;
constexpr uint8_t kCmdExecute = 0x02;
constexpr uint8_t kCmdRescanBus = 0x07;
constexpr uint8_t kCmdGetSetTimeouts = 0x08;

// Request status (byte 1).
constexpr uint8_t kStatusPending = 0x00;
constexpr uint8_t kStatusCompleted = 0x01;
constexpr uint8_t kStatusAborted = 0x02;
constexpr uint8_t kStatusAbortFailed = 0x03;
constexpr uint8_t kStatusError = 0x04;
constexpr uint8_t kStatusInvalidCommand = 0x80;
constexpr uint8_t kStatusInvalidHostAdapter = 0x81;
constexpr uint8_t kStatusNoDevice = 0x82;
constexpr uint8_t kStatusInvalidRequest = 0xE0;
constexpr uint8_t kStatusNoResources = 0xE5;
constexpr uint8_t kStatusNoManager = 0xE3;
constexpr uint8_t kStatusNoAdapters = 0xE8;

// Host adapter status of an execute request.
constexpr uint8_t kHaOk = 0x00;
constexpr uint8_t kHaWaitTimeout = 0x09;
constexpr uint8_t kHaCommandTimeout = 0x0B;
constexpr uint8_t kHaMessageReject = 0x0D;
constexpr uint8_t kHaBusReset = 0x0E;
constexpr uint8_t kHaParityError = 0x0F;
constexpr uint8_t kHaRequestSenseFailed = 0x10;
constexpr uint8_t kHaSelectionTimeout = 0x11;
constexpr uint8_t kHaDataOverUnderRun = 0x12;
constexpr uint8_t kHaUnexpectedBusFree = 0x13;
constexpr uint8_t kHaPhaseError = 0x14;

// Execute request flags.
constexpr uint8_t kFlagResidual = 0x04;
constexpr uint8_t kFlagDataIn = 0x08;
constexpr uint8_t kFlagDataOut = 0x10;
constexpr uint8_t kFlagEventNotify = 0x40;

// Get/set time-outs flags.
constexpr uint8_t kTimeoutGet = 0x08;
constexpr uint8_t kTimeoutSet = 0x10;

// GetASPI32SupportInfo: status in bits 8..15, adapter count in bits 0..7.
constexpr uint32_t SupportInfo(uint8_t status, uint8_t count) {
  return (uint32_t{status} << 8) | count;
}

#pragma pack(push, 1)

struct HostAdapterInquiryRequest {
  uint8_t command = kCmdHostAdapterInquiry;
  uint8_t status = 0;
  uint8_t hostAdapter = 0;
  uint8_t flags = 0;
  uint32_t reserved0 = 0;
  uint8_t adapterCount = 0;
  uint8_t adapterScsiId = 0;
  char managerId[16] = {};
  char identifier[16] = {};
  uint8_t unique[16] = {};  // 0..1 alignment mask, 2 residual reporting, 3 max targets, 4..7 max transfer
  uint16_t reserved1 = 0;
};

struct ExecuteRequest {
  uint8_t command = kCmdExecute;
  uint8_t status = 0;
  uint8_t hostAdapter = 0;
  uint8_t flags = 0;
  uint32_t reserved0 = 0;
  uint8_t target = 0;
  uint8_t lun = 0;
  uint16_t reserved1 = 0;
  uint32_t bufferLength = 0;  // returned: the residual when kFlagResidual is set
  uint32_t buffer = 0;        // buffer handle
  uint8_t senseLength = 0;
  uint8_t cdbLength = 0;
  uint8_t hostAdapterStatus = 0;
  uint8_t targetStatus = 0;
  uint32_t event = 0;  // completion event handle
  uint8_t reserved2[20] = {};
  uint8_t cdb[16] = {};
  uint8_t senseArea[254] = {};
};

struct RescanBusRequest {
  uint8_t command = kCmdRescanBus;
  uint8_t status = 0;
  uint8_t hostAdapter = 0;
  uint8_t flags = 0;
  uint32_t reserved0 = 0;
};

struct GetSetTimeoutsRequest {
  uint8_t command = kCmdGetSetTimeouts;
  uint8_t status = 0;
  uint8_t hostAdapter = 0;
  uint8_t flags = 0;
  uint32_t reserved0 = 0;
  uint8_t target = 0;
  uint8_t lun = 0;
  uint32_t timeout = 0;  // returned in place
};

struct BufferDescriptor {
  uint32_t buffer = 0;  // returned: the buffer's handle
  uint32_t length = 0;
  uint32_t zeroFill = 0;
  uint32_t reserved = 0;
};

#pragma pack(pop)

static_assert(sizeof(HostAdapterInquiryRequest) == 60);
static_assert(offsetof(HostAdapterInquiryRequest, status) == 1);
static_assert(offsetof(HostAdapterInquiryRequest, hostAdapter) == 2);
static_assert(offsetof(HostAdapterInquiryRequest, adapterCount) == 8);
static_assert(offsetof(HostAdapterInquiryRequest, adapterScsiId) == 9);
static_assert(offsetof(HostAdapterInquiryRequest, managerId) == 10);
static_assert(offsetof(HostAdapterInquiryRequest, identifier) == 26);
static_assert(offsetof(HostAdapterInquiryRequest, unique) == 42);

static_assert(sizeof(ExecuteRequest) == 318);
static_assert(offsetof(ExecuteRequest, status) == 1);
static_assert(offsetof(ExecuteRequest, hostAdapter) == 2);
static_assert(offsetof(ExecuteRequest, flags) == 3);
static_assert(offsetof(ExecuteRequest, target) == 8);
static_assert(offsetof(ExecuteRequest, lun) == 9);
static_assert(offsetof(ExecuteRequest, bufferLength) == 12);
static_assert(offsetof(ExecuteRequest, buffer) == 16);
static_assert(offsetof(ExecuteRequest, senseLength) == 20);
static_assert(offsetof(ExecuteRequest, cdbLength) == 21);
static_assert(offsetof(ExecuteRequest, hostAdapterStatus) == 22);
static_assert(offsetof(ExecuteRequest, targetStatus) == 23);
static_assert(offsetof(ExecuteRequest, event) == 24);
static_assert(offsetof(ExecuteRequest, cdb) == 48);
static_assert(offsetof(ExecuteRequest, senseArea) == 64);

static_assert(sizeof(RescanBusRequest) == 8);
static_assert(offsetof(RescanBusRequest, status) == 1);
static_assert(offsetof(RescanBusRequest, hostAdapter) == 2);

static_assert(sizeof(GetSetTimeoutsRequest) == 14);
static_assert(offsetof(GetSetTimeoutsRequest, status) == 1);
static_assert(offsetof(GetSetTimeoutsRequest, hostAdapter) == 2);
static_assert(offsetof(GetSetTimeoutsRequest, flags) == 3);
static_assert(offsetof(GetSetTimeoutsRequest, target) == 8);
static_assert(offsetof(GetSetTimeoutsRequest, lun) == 9);
static_assert(offsetof(GetSetTimeoutsRequest, timeout) == 10);

static_assert(sizeof(BufferDescriptor) == 16);
static_assert(offsetof(BufferDescriptor, length) == 4);
static_assert(offsetof(BufferDescriptor, zeroFill) == 8);
static_assert(offsetof(BufferDescriptor, reserved) == 12);

// Entry point types. The first five are the manager's published ones; the
// rest are this manager's own (attachment, events, buffer handles).
using GetSupportInfoFn = uint32_t (*)();
using SendCommandFn = uint32_t (*)(void* request);
using GetBufferFn = int (*)(BufferDescriptor* descriptor);
using FreeBufferFn = int (*)(BufferDescriptor* descriptor);
using TranslateAddressFn = int (*)(uint32_t* path, uint32_t* deviceNode);
using AttachFn = int (*)(ScsiHost* host, Clock* clock);
using DetachFn = void (*)(ScsiHost* host);
using CreateEventFn = uint32_t (*)();
using EventFn = int (*)(uint32_t event);
using RegisterBufferFn = uint32_t (*)(void* address, uint32_t length);
using UnregisterBufferFn = int (*)(uint32_t handle);
using BufferAddressFn = void* (*)(uint32_t handle);
using BufferHandleFn = uint32_t (*)(const void* address);

// The entry points as one table; any may be null (absent).
struct EntryPoints {
  GetSupportInfoFn GetASPI32SupportInfo = nullptr;
  SendCommandFn SendASPI32Command = nullptr;
  GetBufferFn GetASPI32Buffer = nullptr;
  FreeBufferFn FreeASPI32Buffer = nullptr;
  TranslateAddressFn TranslateASPI32Address = nullptr;
  // Attaches the manager to a pass-through service; 0 on success, non-zero
  // when it already serves another one. Counted: every attach needs a detach.
  AttachFn AspiManagerAttach = nullptr;
  DetachFn AspiManagerDetach = nullptr;
  // Manual-reset events, created not signalled; 0 = none could be made.
  CreateEventFn AspiCreateEvent = nullptr;
  EventFn AspiSetEvent = nullptr;
  EventFn AspiResetEvent = nullptr;
  EventFn AspiWaitEvent = nullptr;  // waits without limit
  EventFn AspiCloseEvent = nullptr;
  // A caller's buffer gets a handle for one or more execute requests.
  RegisterBufferFn AspiRegisterBuffer = nullptr;
  UnregisterBufferFn AspiUnregisterBuffer = nullptr;
  // Address of a buffer handle, and the handle of a buffer the manager gave out.
  BufferAddressFn AspiBufferAddress = nullptr;
  BufferHandleFn AspiBufferHandle = nullptr;
};

}  // namespace platform::aspi
