#pragma once
// Where the iSCSI ports are: portal addresses ("iscsi://HOST[:PORT]") and the
// settings file ports.json of the working directory:
//
//   {"portals": ["iscsi://192.0.2.10", "iscsi://san-b:3261/"],
//    "initiatorName": "iqn.2026-01.example:bench-1",
//    "chap": {"user": "bench", "secretFile": "chap.secret"}}
//
// Every key is optional; an unknown key, a value of the wrong type or a bad
// portal is refused with its place named ("portals[1]"). A portal host is an
// IPv4 address (four decimal numbers 0-255, no leading zeros), an IPv6
// address in brackets or a host name (letters, digits, '-' and '.', the last
// label not all digits); a text the resolver would read as another address
// ("127.1", "0x7f.0.0.1", "010.0.0.1") is refused. The port is 1..65535, 3260
// when left out; one trailing "/" is allowed. The settings file must be a
// regular file (not a link) owned by this user, writable by nobody else and
// at most 64 KiB. The CHAP secret lives in its own file, which must be a
// regular file owned by this user and readable by nobody else; it is read
// only when logging in (ReadChapSecret) and never kept, logged or shown. A
// relative secret file is taken from the settings file's folder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct IscsiPortal {
  std::string host;  // a name, or the address as parsed ("[::1]" for IPv6)
  uint16_t port = 3260;
  // "HOST:PORT", as the iSCSI library takes it.
  std::string Address() const;
  // "iscsi://HOST:PORT", as the operator reads it.
  std::string Url() const;
};

struct ChapLogin {
  std::string user;
  std::string secretFile;  // absolute after LoadIscsiSettings
};

struct IscsiSettings {
  std::vector<IscsiPortal> portals;
  std::string initiatorName;  // empty: kDefaultInitiatorName
  std::optional<ChapLogin> chap;
  // The longest wait for a connection and login, and for each step of a
  // listing (discovery, REPORT LUNS, each INQUIRY). Not a key of the file.
  uint32_t networkTimeoutMs = 10 * 1000;
};

constexpr const char* kDefaultInitiatorName = "iqn.2026-01.invalid.vxo:initiator";
constexpr const char* kIscsiSettingsFile = "ports.json";

// Parses "iscsi://HOST[:PORT][/]". False with `error` naming the text.
bool ParsePortalUrl(const std::string& text, IscsiPortal& portal, std::string& error);

// Parses the settings document; `source` names it in errors.
bool ParseIscsiSettings(const std::string& document, const std::string& source,
                        IscsiSettings& settings, std::string& error);

// Reads and parses the settings file; a missing file gives empty settings.
// A CHAP secret file is checked (not read) here.
bool LoadIscsiSettings(const std::string& path, IscsiSettings& settings, std::string& error);

// A secret file must be a regular file owned by this user with no group or
// other permission bits. The error names the file, never its content.
bool CheckSecretFile(const std::string& path, std::string& error);

// Checks and reads the secret (the first line, without its line end; one
// holding a NUL character is refused).
bool ReadChapSecret(const std::string& path, std::string& secret, std::string& error);

}  // namespace platform
