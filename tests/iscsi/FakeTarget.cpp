/*
 * Serves misbehaving iSCSI portals on the loopback interface for tests. SilentPortal fills a
 * listener's backlog with nonblocking connections that are never accepted. FakeTarget runs one
 * thread that polls a wake pipe, its listener and each accepted connection. For each readable
 * connection it reads one PDU and writes at most one reply, closing any connection whose read or
 * write fails. The destructor writes to the pipe before joining the thread, and only then closes
 * the descriptors the thread polls.
 */
#include "iscsi/FakeTarget.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace iscsitest {
namespace {

constexpr size_t kHeader = 48;

// Binding port 0 lets the kernel choose the port, which getsockname reads back into `port`; any
// failing step returns -1.
int Listen(int backlog, int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return -1;
  port = ntohs(address.sin_port);
  return fd;
}

std::string Portal(int port) { return "iscsi://127.0.0.1:" + std::to_string(port); }

// Waits (up to `ms`) for a connection in progress; true when it was made.
bool Connects(int port, int ms, int& fd) {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  pollfd p{fd, POLLOUT, 0};
  return ::poll(&p, 1, ms) == 1;
}

// Loops over short reads; a read of 0 (peer closed) or an error gives false.
bool ReadAll(int fd, uint8_t* to, size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, to, n);
    if (got <= 0) return false;
    to += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// Big-endian, as in iSCSI headers: 0x01020304 becomes bytes 01 02 03 04.
void Put32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v >> 24);
  at[1] = static_cast<uint8_t>(v >> 16);
  at[2] = static_cast<uint8_t>(v >> 8);
  at[3] = static_cast<uint8_t>(v);
}

uint32_t Get32(const uint8_t* at) {
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

// Each key is copied with its terminating NUL, so "AuthMethod=None" adds 16 bytes.
std::vector<uint8_t> Keys(std::initializer_list<const char*> keys) {
  std::vector<uint8_t> out;
  for (const char* key : keys) out.insert(out.end(), key, key + std::strlen(key) + 1);
  return out;
}

}  // namespace

SilentPortal::SilentPortal() : listener_(Listen(0, port_)) {
  // Connections nobody accepts fill the queue; the next SYN is dropped.
  for (int i = 0; i < 8 && listener_ >= 0; ++i) {
    int fd = -1;
    // The descriptor is kept even when the connection did not complete, so the destructor closes
    // it; the first connection still pending after 100 ms shows the queue is full.
    const bool made = Connects(port_, 100, fd);
    queued_.push_back(fd);
    if (!made) break;
  }
}

SilentPortal::~SilentPortal() {
  for (int fd : queued_) ::close(fd);
  if (listener_ >= 0) ::close(listener_);
}

std::string SilentPortal::portal() const { return Portal(port_); }

FakeTarget::FakeTarget(FakeHandler handler, bool answersLogin)
    : handler_(std::move(handler)), answersLogin_(answersLogin), listener_(Listen(4, port_)) {
  // On failure both ends stay -1, and the destructor neither writes to nor closes them.
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { serve(); });
}

FakeTarget::~FakeTarget() {
  // One byte makes the read end readable, and serve leaves its loop on that before anything else.
  if (wake_[1] >= 0) (void)::write(wake_[1], "x", 1);
  thread_.join();
  for (int fd : {listener_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

std::string FakeTarget::portal() const { return Portal(port_); }

void FakeTarget::serve() {
  std::vector<int> open;
  for (;;) {
    // Rebuilt on each pass because `open` changes: index 0 is the pipe, 1 the listener, 2 and
    // later the connections.
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (int fd : open) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0 || fds[0].revents) break;
    if (fds[1].revents) open.push_back(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
    for (size_t i = 2; i < fds.size(); ++i)
      if (fds[i].revents && !converse(fds[i].fd)) {
        ::close(fds[i].fd);
        // Only `open` is changed here; `fds` is this pass's copy, so the loop index stays valid.
        open.erase(std::find(open.begin(), open.end(), fds[i].fd));
      }
  }
  for (int fd : open) ::close(fd);
}

bool FakeTarget::converse(int fd) {
  std::array<uint8_t, kHeader> in{};
  if (!ReadAll(fd, in.data(), in.size())) return false;
  // Bytes 5–7 hold the 24-bit data length and byte 4 the extra header length in 4-byte words; data
  // is padded to 4, so a length of 5 reads 8 bytes.
  const size_t dataLength = size_t{in[5]} << 16 | size_t{in[6]} << 8 | in[7];
  std::vector<uint8_t> data(in[4] * 4 + ((dataLength + 3) & ~size_t{3}));
  if (!ReadAll(fd, data.data(), data.size())) return false;

  const uint8_t opcode = in[0] & 0x3F;
  const uint32_t cmdSn = Get32(&in[24]);
  std::array<uint8_t, kHeader> out{};
  std::vector<uint8_t> payload;
  std::memcpy(&out[16], &in[16], 4);  // the initiator's task tag
  out[1] = 0x80;                      // final
  switch (opcode) {
    case 0x03:  // login: whatever stage, straight on, with no authentication
      ++logins_;
      // Returning true keeps the connection open without a reply.
      if (!answersLogin_) return true;
      out[0] = 0x23;
      out[1] = in[1];  // transit to the stage asked for
      std::memcpy(&out[8], &in[8], 6);  // ISID
      out[15] = 1;                      // TSIH
      payload = Keys({"AuthMethod=None", "HeaderDigest=None", "DataDigest=None"});
      break;
    case 0x04:  // text: SendTargets
      out[0] = 0x24;
      Put32(&out[20], 0xFFFFFFFF);
      payload = Keys({"TargetName=iqn.2026-12.test.vxo:fake"});
      break;
    case 0x06:  // logout
      out[0] = 0x26;
      break;
    case 0x01: {  // SCSI command
      // Byte 9 is the low byte of the LUN field, and the CDB starts at byte 32.
      const std::optional<FakeAnswer> answer = handler_(in[9], &in[32]);
      if (!answer) return true;
      payload = answer->data;
      out[0] = payload.empty() ? 0x21 : 0x25;  // response, or data in with status
      out[1] = payload.empty() ? 0x80 : 0x81;
      out[3] = answer->status;
      if (!payload.empty()) Put32(&out[20], 0xFFFFFFFF);
      break;
    }
    default:
      return true;
  }
  const bool immediate = (in[0] & 0x40) != 0;
  Put32(&out[24], statSn_++);
  // With CmdSN 5 and not immediate, ExpCmdSN is 6 and MaxCmdSN 21.
  Put32(&out[28], immediate ? cmdSn : cmdSn + 1);
  Put32(&out[32], cmdSn + 16);
  // The length field carries the unpadded size: the login keys take 50 bytes, which the next step
  // pads to 52.
  out[5] = static_cast<uint8_t>(payload.size() >> 16);
  out[6] = static_cast<uint8_t>(payload.size() >> 8);
  out[7] = static_cast<uint8_t>(payload.size());
  payload.resize((payload.size() + 3) & ~size_t{3});
  std::vector<uint8_t> pdu(out.begin(), out.end());
  pdu.insert(pdu.end(), payload.begin(), payload.end());
  // A short write counts as a failure, so serve closes the connection.
  return ::write(fd, pdu.data(), pdu.size()) == static_cast<ssize_t>(pdu.size());
}

}  // namespace iscsitest
