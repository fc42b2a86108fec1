#pragma once
// A private tgtd (the Linux SCSI target daemon) for the iSCSI tests: a child
// process in the foreground on 127.0.0.1 and a free TCP port, with its own
// control port and temporary directory, holding one target with a disk LUN
// (a sparse file of 8,192-byte blocks) and a medium changer LUN (slots with barcoded media, a
// picker, an IE port, two drives). It is stopped and its directory deleted
// when the object goes, also when the test fails. A tgtd that cannot be
// started fails the test with the reason.

#include <sys/types.h>

#include <string>

namespace iscsitest {

// Who may log in to the target.
enum class Access {
  Open,     // any initiator
  Refused,  // only an initiator address that is not ours: every login is refused
};

class Tgtd {
 public:
  static constexpr const char* kTargetIqn = "iqn.2026-12.test.vxo:lab";
  static constexpr int kDiskLun = 1;
  static constexpr int kChangerLun = 2;
  static constexpr unsigned kDiskBytes = 64u << 20;
  // The blocks of our drives' discs, so the drive command sets run unchanged.
  static constexpr unsigned kDiskBlockBytes = 8192;

  // The changer's elements (address of the first, count).
  static constexpr int kPicker = 1;
  static constexpr int kIePort = 10;
  static constexpr int kFirstDrive = 20;
  static constexpr int kDriveCount = 2;
  static constexpr int kFirstSlot = 100;
  static constexpr int kSlotCount = 10;
  // The slots holding a medium, with its barcode; all others are empty.
  struct Medium {
    int slot;
    const char* barcode;
  };
  static constexpr Medium kMedia[] = {
      {100, "VXO001"}, {101, "VXO002"}, {104, "VXO005"}, {109, "VXO010"}};

  // Starts tgtd and configures the target; a failure is added to the running
  // test (with tgtd's own words) and running() is false.
  explicit Tgtd(Access access = Access::Open);
  ~Tgtd();
  Tgtd(const Tgtd&) = delete;
  Tgtd& operator=(const Tgtd&) = delete;

  bool running() const { return pid_ > 0; }
  // Why the last start failed ("" when it did not).
  const std::string& failure() const { return failure_; }

  int port() const { return port_; }
  // "127.0.0.1:PORT"
  std::string address() const;
  // "iscsi://127.0.0.1:PORT"
  std::string portal() const;
  // "iscsi://127.0.0.1:PORT/IQN/LUN", the form the libiscsi tools take.
  std::string lunUrl(int lun) const;
  const std::string& dir() const { return dir_; }
  // tgtd's management port (tgtadm -C); the same number as the TCP port.
  int controlPort() const { return controlPort_; }

  // Runs tgtadm on this tgtd with the words of `args` (after "-C N --lld
  // iscsi"), e.g. "--mode account --op new --user u --password p"; a failure
  // is added to the running test.
  bool tgtadm(const std::string& args);

  // Stops tgtd (the portal closes; the disk file stays).
  void stop();
  // Starts it again on the same port, with the same target and disk contents
  // (the changer's media back at their home slots). False (and a test
  // failure) when it cannot.
  bool restart();
  // Halts tgtd and lets it go on (SIGSTOP, SIGCONT): meanwhile its
  // connections stay open and nothing is answered, as from a hung target.
  void freeze();
  void thaw();

 private:
  bool start(bool samePort);
  bool launch();
  bool configure();
  void fail(const std::string& why);

  Access access_;
  std::string dir_;
  int port_ = 0;
  int controlPort_ = 0;
  pid_t pid_ = -1;
  std::string failure_;
};

}  // namespace iscsitest
